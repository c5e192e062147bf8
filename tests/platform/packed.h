// Fields of the platform's 2-byte-packed records may sit misaligned for
// their type; the test macros bind references, so such a field is copied out
// first.
#ifndef TESTS_PLATFORM_PACKED_H
#define TESTS_PLATFORM_PACKED_H

template <typename T>
T Packed(T value)
{
    return value;
}

#endif
