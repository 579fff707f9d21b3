#pragma once

// TIFF-F files as the fax session uses them: bi-level pages 1728 pixels wide, Group 3 coded,
// 204 dpi across and 196 (fine) or 98 (normal) dpi down. One writer makes every such file of
// the program (cover pages, test pages, combined send files); a reader checks and copies pages.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::fax {

inline constexpr int kFaxWidth = 1728;
inline constexpr double kFaxXRes = 204.0;
inline constexpr double kFaxYResFine = 196.0;
inline constexpr double kFaxYResNormal = 98.0;

// One page: rows of width pixels, packed 8 to a byte, most significant bit first, 1 = black.
struct FaxPage {
    int width = kFaxWidth;
    int height = 0;
    double yRes = kFaxYResFine;
    std::vector<std::uint8_t> bits;

    int rowBytes() const { return (width + 7) / 8; }
    void resize(int w, int h);
    void setBlack(int x, int y);
    bool black(int x, int y) const;
};

struct TiffPageInfo {
    int width = 0;
    int height = 0;
    bool bilevel = false;
};

// Writes pages to a new file (replacing one that is there).
class TiffFaxWriter {
public:
    TiffFaxWriter();
    ~TiffFaxWriter();
    TiffFaxWriter(const TiffFaxWriter&) = delete;
    TiffFaxWriter& operator=(const TiffFaxWriter&) = delete;

    bool open(const std::string& path, std::string& error);
    bool addPage(const FaxPage& page, std::string& error);
    // Finishes the file; false when a write failed.
    bool close();
    int pages() const { return pages_; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int pages_ = 0;
};

// The pages of a TIFF file; false with the reason when it cannot be read.
bool ReadTiffInfo(const std::string& path, std::vector<TiffPageInfo>& pages, std::string& error);
// The pages of a file decoded; false with the reason.
bool ReadFaxPages(const std::string& path, std::vector<FaxPage>& pages, std::string& error);
// Copies every page of the files, in order, into one new TIFF-F file; false with the reason
// when a file cannot be read or a page is not bi-level and 1728 wide.
bool CombineFaxFiles(const std::vector<std::string>& files, const std::string& out, int& pages,
                     std::string& error);

} // namespace platform::fax
