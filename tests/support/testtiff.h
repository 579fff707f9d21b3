#pragma once

// Fax-like TIFF files for tests, written with libtiff: 1-bit pages in CCITT group 3 or 4, each
// page marked with its number so that a reader or a print job can tell the pages apart.

#include <string>

namespace testtiff {

enum class Coding { G3, G4, None };

struct Spec {
    int pages = 1;
    Coding coding = Coding::G4;
    int width = 1728;
    int height = 200;
    float xResolution = 204.0f;
    float yResolution = 196.0f;
};

// Writes the file; false when libtiff refused. Page n (from 1) has n black bars of 8 rows each
// down its left edge, 8 white rows between them.
bool Write(const std::string& path, const Spec& spec);
// Overwrites the middle of a page's coded data (from 0) with junk: the directory stays, the page
// cannot be decoded, as a page read while it is being written.
bool DamagePage(const std::string& path, int page);
// The bytes of the file cut at the given length (for a page read half-written).
bool Truncate(const std::string& path, long length);

} // namespace testtiff
