"""Loads a PSD N times with another reader, printing the same lines as the C++
drivers: the picture's checksum (an untimed load), then one time a load.

  load_others.py pillow FILE N      Image.open(FILE).load() in this process
  load_others.py magick FILE N      one ImageMagick process a load, FILE[0] to null:
                                    (its times include the process start)
"""
import subprocess
import sys
import time
import zlib


def psd_header(path):
    """(depth, colour mode) from the file header."""
    with open(path, "rb") as f:
        header = f.read(26)
    return int.from_bytes(header[22:24], "big"), int.from_bytes(header[24:26], "big")


def pillow(path, iterations):
    from PIL import Image
    try:
        with Image.open(path) as im:
            im.load()
            print("picture %dx%d bpp %d crc %08x" % (im.width, im.height, len(im.getbands()),
                                                     zlib.crc32(im.tobytes())))
    except Exception as error:  # Pillow refuses what it cannot read
        print("unsupported %s" % str(error).replace("\n", " "))
        return 1
    for _ in range(iterations):
        start = time.perf_counter()
        with Image.open(path) as im:
            im.load()
        print("time %.6f" % (time.perf_counter() - start))
    return 0


def magick(command, path, iterations):
    # The checksum of the composite in the superclass's layout where there is
    # one to compare with: RGB triples, or grey bytes.
    # At 16 bits the high byte of each sample, as the superclass gets it
    # (ImageMagick's own reduction to 8 bits rounds).
    depth, mode = psd_header(path)
    layout = {1: ("gray", 1), 3: ("rgb", 3)}.get(mode)
    if layout:
        wide = depth == 16
        out = subprocess.run(command + [path + "[0]", "-depth", "16" if wide else "8", "-endian", "MSB",
                                        layout[0] + ":-"], capture_output=True)
        if out.returncode != 0:
            print("unsupported %s" % out.stderr.decode(errors="replace").strip().replace("\n", " "))
            return 1
        pixels = out.stdout[0::2] if wide else out.stdout
        print("picture ? bpp %d crc %08x" % (layout[1], zlib.crc32(pixels)))
    for _ in range(iterations):
        start = time.perf_counter()
        out = subprocess.run(command + [path + "[0]", "null:"], capture_output=True)
        seconds = time.perf_counter() - start
        if out.returncode != 0:
            print("unsupported %s" % out.stderr.decode(errors="replace").strip().replace("\n", " "))
            return 1
        print("time %.6f" % seconds)
    return 0


def main():
    reader, path, iterations = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if reader == "pillow":
        return pillow(path, iterations)
    return magick(reader.split(":", 1)[1].split(), path, iterations)  # magick:COMMAND


if __name__ == "__main__":
    sys.exit(main())
