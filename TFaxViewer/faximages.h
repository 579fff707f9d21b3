#pragma once

// Page images of the fax viewer: the entries behind every thumbnail (a file, a page and its
// image), the page count of TIFF files and the two print loops. Pages are read with libtiff:
// fax pages (CCITT group 3 and 4, and any other 1-bit page) stay 1-bit, every other kind of page
// is read as RGBA. A page's height is scaled by its XResolution / YResolution wherever it is
// shown or printed, so a 204 x 98 dpi fax keeps its proportions.

#include <QImage>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace faxview {

// One page as read from a file.
struct PageImage {
    QImage image;
    double xResolution = 0; // dots per inch, 0 when the file gives none
    double yResolution = 0;
};

// The page count of a TIFF file; -1 with the reason when it cannot be read as TIFF.
int TiffPageCount(const std::string& file, std::string* error = nullptr);
// Reads one page (from 0); false with the reason when the file or that page cannot be read
// whole (a page still being written fails).
bool ReadTiffPage(const std::string& file, int page, PageImage& out, std::string* error = nullptr);
// The size a page is shown and printed at: its height times xres / yres.
QSizeF AdjustedSize(const PageImage& page);
// The page as shown: height adjusted, turned by the rotation (degrees, positive to the left).
QImage DisplayImage(const PageImage& page, int rotation);

class CImageInfo {
public:
    CImageInfo();
    virtual ~CImageInfo() = default;
    CImageInfo(const CImageInfo&) = delete;
    CImageInfo& operator=(const CImageInfo&) = delete;

    // Reads the file's parameters: the page count of a TIFF file. False with ErrorText when
    // the file cannot be read.
    virtual bool Load(const std::string& file);
    virtual void Reset();

    int PageCount = 0;
    std::string ErrorText;
    std::string FileName;
    std::string NamePart;
    // 1 = TIFF, -1 unknown or unreadable.
    int FileType = -1;
};

class CImage : public CImageInfo {
public:
    // Reads the file's parameters and one page into Bitmap; a file that is no TIFF is read as
    // any other picture Qt knows. False when no page image could be read.
    bool LoadPage(const std::string& file, int page);
    bool Load(const std::string& file) override { return LoadPage(file, 0); }

    int ID = 0;
    int PageNumber = 0;
    int Rotation = 0;
    std::string Caption;
    PageImage Bitmap;
};

// An owning list of page entries.
class CFaxImages {
public:
    CImage* Add(const std::string& file);
    CImage* AddPage(const std::string& file, int page);
    // Takes an entry made elsewhere.
    CImage* Append(std::unique_ptr<CImage> entry);
    // Frees that entry; the new count. Throws std::out_of_range outside the list.
    int Delete(int index);
    CImage* Get(int index) const;
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<CImage>> items_;
};

// Where the print loops draw: one job, pages in it. A QPrinter in production.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual bool begin(const std::string& document) = 0;
    virtual bool newPage() = 0;
    // Draws the page fitted and centred, its proportions kept.
    virtual bool drawPage(const QImage& image, const QSizeF& size) = 0;
    virtual bool end() = 0;
    // Gives the job up: nothing of it is printed.
    virtual void abort() { end(); }
};

// The rectangle a page of that size takes on a sheet, fitted and centred.
QRectF FitRect(const QSizeF& sheet, const QSizeF& page);

// The printers and the sinks; tests put their own in. The default lists the system's printers
// and prints through QPrinter; with DOVRIN_PRINT_DIR set every job is "<dir>/<document>-<n>.pdf".
struct PrintEnvironment {
    std::function<std::vector<std::string>()> printerNames;
    // A sink for the printer of that name ("" = the default printer).
    std::function<std::unique_ptr<PageSink>(const std::string& printer)> makeSink;
};
void SetPrintEnvironment(PrintEnvironment environment);
const PrintEnvironment& GetPrintEnvironment();

// One print request.
struct CPrinter {
    std::string PrinterName;
    std::string Document;
    int Copies = 1;
    int FromPage = 0;
    int ToPage = 65535;
};

// The page count of a TIFF file, 0 when it is none.
long PagesInFile(const std::string& file);
// The index of the printer named (case ignored), -1 (the default printer) when none matches.
int FindPrinterIndex(const CPrinter& request);
// Prints pages FromPage..ToPage (from 1; FromPage < 1 is 1; ToPage < 1 or past the end is the
// last page) of the document, Copies times, as one job. False with holder.ErrorText when the
// document is no readable TIFF, a page fails ("!PrintImage Failed", the job is given up) or the
// job cannot be made ("!Exception during Print").
bool PrintFaxFile(const CPrinter& request, CImageInfo& holder);
// The window's print: entries first..last (from 1, both included) as shown (rotated), each copy
// a job of its own, on the named printer. Throws std::runtime_error when a job fails.
void PrintPages(const CFaxImages& pages, const std::string& printer, const std::string& document,
                int copies, int first, int last);

} // namespace faxview
