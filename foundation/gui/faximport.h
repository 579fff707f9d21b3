#pragma once

// Turns documents into one fax file (TIFF-F): every page of a TIFF (any coding, grey or colour),
// a bitmap, PNG or JPEG picture, or a text file drawn on A4 pages. Pictures are scaled to the fax
// width from their own resolution and dithered to black and white. The file appears under its
// name only when every source converted; a failure leaves no file behind.

#include <string>
#include <vector>

namespace faximport {

// The extensions a fax file can be made from, compared without case: "txt", "bmp", "png",
// "jpg", "jpeg", "tif", "tiff". "pcx" and "dcx" are listed (so the caller reports them) but
// cannot be converted.
bool IsImportType(const std::string& file);

// Converts the files, in order, into the target at fine (196 dpi down) or normal (98 dpi)
// resolution. False with the reason (naming the file) when a source cannot be read.
bool ImportFiles(const std::vector<std::string>& files, const std::string& target, bool fine,
                 int& pages, std::string& error);
inline bool ImportFiles(const std::vector<std::string>& files, const std::string& target,
                        bool fine = true) {
    int pages = 0;
    std::string error;
    return ImportFiles(files, target, fine, pages, error);
}

// True when the file is already a TIFF-F the fax session can send as it is.
bool IsFaxTiff(const std::string& file);

} // namespace faximport
