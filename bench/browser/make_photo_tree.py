#!/usr/bin/env python3
"""Makes a nested folder tree of photos copied from the camera fixtures, for the browser
window benchmarks: ROOT/<year>/<month>/<day>/IMG_<n>.<ext>, COUNT photos in all (10,000 by
default), most of them the tiny orientation JPEGs and one in 200 a camera JPEG or the HEIC.

Each photo's date (its modification time, which the file browser takes as its creation date
where the file system keeps no birth time) starts from the capture date the fixture carries
in its EXIF and moves on by a few minutes per photo, so that neighbours differ by seconds to
minutes and the tree spans several years.

    bench/browser/make_photo_tree.py ROOT [COUNT]
"""

import os
import shutil
import subprocess
import sys
from datetime import datetime, timedelta

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "fixtures")
SMALL = [f"jpeg/orientation/f{i}-exif.jpg" for i in range(1, 9)]
LARGE = ["jpeg/sony-a6000.jpg", "heic/example.heic"]
PER_DAY = 25


def capture_date(path):
    """The fixture's EXIF capture date, or a fixed one when it carries none."""
    try:
        out = subprocess.run(["exiftool", "-s3", "-d", "%Y-%m-%d %H:%M:%S", "-DateTimeOriginal", path],
                             capture_output=True, text=True, timeout=30).stdout.strip()
        return datetime.strptime(out, "%Y-%m-%d %H:%M:%S")
    except (OSError, ValueError, subprocess.SubprocessError):
        return datetime(2016, 5, 14, 9, 30, 0)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    fixtures = os.path.normpath(os.environ.get("LUMORA_FIXTURES", FIXTURES))
    sources = [os.path.join(fixtures, name) for name in SMALL + LARGE]
    missing = [s for s in sources if not os.path.exists(s)]
    if missing:
        sys.exit("fixtures missing: " + ", ".join(missing))
    start = min(capture_date(s) for s in sources)
    when = start
    made = 0
    while made < count:
        day = os.path.join(root, f"{when:%Y}", f"{when:%m}", f"{when:%d}")
        os.makedirs(day, exist_ok=True)
        for _ in range(min(PER_DAY, count - made)):
            source = LARGE[(made // 200) % len(LARGE)] if made % 200 == 199 else SMALL[made % len(SMALL)]
            path = os.path.join(fixtures, source)
            target = os.path.join(day, f"IMG_{made:05d}{os.path.splitext(source)[1]}")
            shutil.copyfile(path, target)
            # Seconds apart within a burst, minutes between bursts.
            stamp = when + timedelta(seconds=(made % 5) * 2)
            os.utime(target, (stamp.timestamp(), stamp.timestamp()))
            when += timedelta(minutes=7 if made % 5 == 4 else 0)
            made += 1
        # The next day, and every so often the next season or year.
        when += timedelta(days=1 if made % 1000 else 97)
    print(f"{made} photos under {root}, {start:%Y-%m-%d} to {when:%Y-%m-%d}")


if __name__ == "__main__":
    main()
