# Reads a TIFF file written by tiffexport with tifffile, an independent
# reader, and sets its pages beside numpy's own float32 rounding of the
# projections of the XP or array file it came from.
#
#   tiff_check.py OUT.tif IN FIRST COUNT
#
# Prints the file's layout, one line per page with its tags, then whether
# the samples are those numpy gives, bit for bit (NaN included).
import sys

import numpy as np
import tifffile

tif, source, first, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(source, "rb") as f:
    size = f.readline().split()
    width, height = int(size[0]), int(size[1])
    data = np.frombuffer(f.read(), "<f8")
want = data[first * width * height:(first + count) * width * height]
with np.errstate(over="ignore"):
    want = want.astype(np.float32).reshape(count, height, width)

with tifffile.TiffFile(tif) as t:
    print("bigtiff", int(t.is_bigtiff), "byteorder", t.byteorder, "pages", len(t.pages))
    for page in t.pages:
        strips = page.tags["StripByteCounts"].value
        print(page.imagewidth, page.imagelength, "bits", page.bitspersample,
              "format", int(page.sampleformat), "compression", int(page.compression),
              "photometric", int(page.photometric), "samples", page.samplesperpixel,
              "rowsperstrip", page.tags["RowsPerStrip"].value,
              "strips", len(strips), "first", strips[0], "last", strips[-1])
    got = t.asarray(key=range(len(t.pages))).reshape(len(t.pages), height, width)
same = got.dtype == np.float32 and len(got) == count and np.array_equal(
    got.view(np.uint32), want.view(np.uint32))
print("samples", "same" if same else "differ")
