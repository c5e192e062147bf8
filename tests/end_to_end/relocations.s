# A small relocatable object for the loader's tests, one word for each of
# the relocation types that the library object may hold but that the
# compiler does not always emit. Each points into another section with an
# addend, at a fixed offset from the resident tag, so that a test can find
# and check the loaded words.
        .section .rodata, "a"
        .p2align 2
tag:                                    # +0: the match word and rt_MatchTag
        .short 0x4afc
        .long tag
        .short 0
address:                                # +8: R_PPC_ADDR32, where target landed
        .long target
rel32:                                  # +12: R_PPC_REL32, target + 8 from here
        .long 0
        .reloc rel32, R_PPC_REL32, target + 8
        .byte 0
uaddr32:                                # +17: R_PPC_UADDR32, unaligned
        .long 0
        .reloc uaddr32, R_PPC_UADDR32, target + 12
        .byte 0, 0, 0
high:                                   # +24, +26: R_PPC_ADDR16_HI of target
        .short 0, 0                     # + 0x10000 and + 0x18000: one of the two
        .reloc high, R_PPC_ADDR16_HI, target + 0x10000
        .reloc high + 2, R_PPC_ADDR16_HI, target + 0x18000
        .globl __abox__                 # has a low half of 0x8000 or more
        .type __abox__, @object
        .size __abox__, 4
__abox__:
        .long 1

        .data
        .p2align 4
        .space 20
target:
        .ascii "TARG"
