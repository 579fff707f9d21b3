#include "TFaxViewer/faximages.h"

#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTransform>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace faxview {

namespace {

// libtiff reports through process-wide handlers: the last error of this thread is kept.
thread_local std::string tiffError;

void onTiffError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tiffError = module ? std::string(module) + ": " + text : std::string(text);
}

// The fax decoders only warn about a page whose data ends early or is damaged; such a page is
// not whole (still being written, or broken) and counts as unreadable.
thread_local bool tiffPageDamaged = false;

void onTiffWarning(const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    const std::string_view t(text);
    if (t.find("Premature EOF") != t.npos || t.find("Premature EOL") != t.npos ||
        t.find("Bad code word") != t.npos || t.find("Line length mismatch") != t.npos)
        tiffPageDamaged = true;
}

TIFF* openTiff(const std::string& file) {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(onTiffWarning);
    });
    tiffError.clear();
    tiffPageDamaged = false;
    return TIFFOpen(file.c_str(), "rm");
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Pages beyond this are no fax: refused before any memory is taken.
constexpr std::uint64_t kMaxPixels = 20000ull * 20000ull;

std::string namePart(const std::string& file) {
    const auto cut = file.find_last_of("/\\");
    return cut == std::string::npos ? file : file.substr(cut + 1);
}

} // namespace

int TiffPageCount(const std::string& file, std::string* error) {
    TiffHandle tif(openTiff(file));
    if (!tif) {
        setError(error, tiffError.empty() ? "cannot open " + file : tiffError);
        return -1;
    }
    return static_cast<int>(TIFFNumberOfDirectories(tif.get()));
}

bool ReadTiffPage(const std::string& file, int page, PageImage& out, std::string* error) {
    TiffHandle tif(openTiff(file));
    if (!tif) {
        setError(error, tiffError.empty() ? "cannot open " + file : tiffError);
        return false;
    }
    if (page < 0 || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page))) {
        setError(error, fmt::format("no page {} in {}", page + 1, file.c_str()));
        return false;
    }
    TIFF* t = tif.get();
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
    if (width == 0 || height == 0 || static_cast<std::uint64_t>(width) * height > kMaxPixels) {
        setError(error, fmt::format("page {} of {} has no usable size", page + 1, file.c_str()));
        return false;
    }
    float xres = 0, yres = 0;
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);

    QImage image;
    if (bits == 1 && samples == 1 &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK)) {
        // Fax pages stay 1-bit: the scan lines are the image's own.
        image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_Mono);
        if (image.isNull()) {
            setError(error, "out of memory");
            return false;
        }
        const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
        image.setColorTable(photometric == PHOTOMETRIC_MINISWHITE ? QList<QRgb>{white, black}
                                                                  : QList<QRgb>{black, white});
        if (TIFFScanlineSize(t) > image.bytesPerLine()) {
            setError(error, "unexpected scan line size in " + file);
            return false;
        }
        tiffPageDamaged = false;
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(t, image.scanLine(static_cast<int>(y)), y, 0) < 0 ||
                tiffPageDamaged) {
                setError(error, fmt::format("page {} of {} is incomplete", page + 1, file.c_str()));
                return false;
            }
        }
    } else {
        image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
        if (image.isNull()) {
            setError(error, "out of memory");
            return false;
        }
        if (!TIFFReadRGBAImageOriented(t, width, height,
                                       reinterpret_cast<std::uint32_t*>(image.bits()),
                                       ORIENTATION_TOPLEFT, 0)) {
            setError(error, fmt::format("page {} of {} cannot be read", page + 1, file.c_str()));
            return false;
        }
    }
    out.image = std::move(image);
    out.xResolution = xres;
    out.yResolution = yres;
    return true;
}

QSizeF AdjustedSize(const PageImage& page) {
    const QSizeF size = page.image.size();
    if (page.xResolution > 0 && page.yResolution > 0)
        return {size.width(), size.height() * page.xResolution / page.yResolution};
    return size;
}

QImage DisplayImage(const PageImage& page, int rotation) {
    if (page.image.isNull()) return {};
    const QSizeF size = AdjustedSize(page);
    QImage shown = page.image;
    const int h = std::max(1, static_cast<int>(std::lround(size.height())));
    if (h != shown.height())
        shown = shown.convertToFormat(QImage::Format_Grayscale8)
                    .scaled(shown.width(), h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (rotation % 360 == 0) return shown;
    QImage turned = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .transformed(QTransform().rotate(-rotation), Qt::FastTransformation);
    // Corners uncovered by a slanted page are white, as the page.
    QImage flat(turned.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, turned);
    return flat;
}

// ---------------------------------------------------------------------------------------------

CImageInfo::CImageInfo() {
    Reset();
}

void CImageInfo::Reset() {
    PageCount = 0;
    FileType = -1;
    FileName.clear();
}

bool CImageInfo::Load(const std::string& file) {
    FileName = file;
    NamePart = namePart(file);
    std::string why;
    const int pages = TiffPageCount(file, &why);
    if (pages < 0) {
        ErrorText = fmt::format("Can't get params from file {}", file.c_str());
        FileType = -1;
        PageCount = 0;
        return false;
    }
    FileType = 1;
    PageCount = pages;
    return true;
}

bool CImage::LoadPage(const std::string& file, int page) {
    if (CImageInfo::Load(file)) {
        std::string why;
        if (!ReadTiffPage(file, page, Bitmap, &why)) {
            ErrorText = why;
            return false;
        }
    } else {
        // Not a TIFF: whatever picture Qt can read, as one page.
        QImageReader reader(QString::fromStdString(file));
        QImage image = reader.read();
        if (image.isNull()) return false;
        Bitmap = PageImage{std::move(image), 0, 0};
    }
    PageNumber = page;
    return true;
}

CImage* CFaxImages::Add(const std::string& file) {
    return AddPage(file, 0);
}

CImage* CFaxImages::AddPage(const std::string& file, int page) {
    auto entry = std::make_unique<CImage>();
    entry->LoadPage(file, page);
    return Append(std::move(entry));
}

CImage* CFaxImages::Append(std::unique_ptr<CImage> entry) {
    items_.push_back(std::move(entry));
    return items_.back().get();
}

int CFaxImages::Delete(int index) {
    if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
    items_.erase(items_.begin() + index);
    return Count();
}

CImage* CFaxImages::Get(int index) const {
    if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
    return items_[static_cast<std::size_t>(index)].get();
}

// ---------------------------------------------------------------------------------------------

QRectF FitRect(const QSizeF& sheet, const QSizeF& page) {
    if (page.isEmpty() || sheet.isEmpty()) return {};
    const QSizeF fitted = page.scaled(sheet, Qt::KeepAspectRatio);
    return {(sheet.width() - fitted.width()) / 2, (sheet.height() - fitted.height()) / 2,
            fitted.width(), fitted.height()};
}

namespace {

std::string printFileFor(const std::string& dir, const std::string& document) {
    std::string base = QFileInfo(QString::fromStdString(document)).completeBaseName().toStdString();
    if (base.empty()) base = "document";
    for (char& c : base)
        if (c == '/' || c == '\\') c = '_';
    for (int n = 1;; ++n) {
        const std::string path = dir + "/" + base + "-" + std::to_string(n) + ".pdf";
        if (!QFileInfo::exists(QString::fromStdString(path))) return path;
    }
}

class PrinterSink : public PageSink {
public:
    explicit PrinterSink(const std::string& printer) : printer_(QPrinter::HighResolution) {
        if (!printer.empty()) printer_.setPrinterName(QString::fromStdString(printer));
    }
    bool begin(const std::string& document) override {
        printer_.setDocName(QString::fromStdString(document));
        if (const char* dir = std::getenv("DOVRIN_PRINT_DIR"); dir && *dir) {
            printer_.setOutputFormat(QPrinter::PdfFormat);
            printer_.setOutputFileName(QString::fromStdString(printFileFor(dir, document)));
        }
        return painter_.begin(&printer_);
    }
    bool newPage() override { return printer_.newPage(); }
    bool drawPage(const QImage& image, const QSizeF& size) override {
        const QRect area = painter_.viewport();
        painter_.drawImage(FitRect(area.size(), size).translated(area.topLeft()), image);
        return true;
    }
    bool end() override { return painter_.end(); }
    void abort() override {
        printer_.abort();
        painter_.end();
        if (!printer_.outputFileName().isEmpty()) QFile::remove(printer_.outputFileName());
    }

private:
    QPrinter printer_;
    QPainter painter_;
};

PrintEnvironment defaultEnvironment() {
    PrintEnvironment e;
    e.printerNames = [] {
        std::vector<std::string> names;
        for (const QString& n : QPrinterInfo::availablePrinterNames())
            names.push_back(n.toStdString());
        return names;
    };
    e.makeSink = [](const std::string& printer) -> std::unique_ptr<PageSink> {
        return std::make_unique<PrinterSink>(printer);
    };
    return e;
}

PrintEnvironment& environment() {
    static PrintEnvironment e = defaultEnvironment();
    return e;
}

std::string printerFor(const std::string& name) {
    CPrinter request;
    request.PrinterName = name;
    const int index = FindPrinterIndex(request);
    if (index < 0) return {};
    return GetPrintEnvironment().printerNames()[static_cast<std::size_t>(index)];
}

} // namespace

void SetPrintEnvironment(PrintEnvironment e) {
    const PrintEnvironment d = defaultEnvironment();
    if (!e.printerNames) e.printerNames = d.printerNames;
    if (!e.makeSink) e.makeSink = d.makeSink;
    environment() = std::move(e);
}

const PrintEnvironment& GetPrintEnvironment() {
    return environment();
}

long PagesInFile(const std::string& file) {
    return std::max(0, TiffPageCount(file));
}

int FindPrinterIndex(const CPrinter& request) {
    try {
        const std::vector<std::string> names = GetPrintEnvironment().printerNames();
        const QString wanted = QString::fromStdString(request.PrinterName);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (QString::fromStdString(names[i]).compare(wanted, Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
    } catch (...) {
    }
    return -1;
}

bool PrintFaxFile(const CPrinter& request, CImageInfo& holder) {
    if (!holder.Load(request.Document)) return false;
    const int pages = holder.PageCount;
    const int first = std::max(1, request.FromPage);
    const int last = request.ToPage < 1 || request.ToPage > pages ? pages : request.ToPage;
    if (pages < 1 || first > last) {
        holder.ErrorText = fmt::format("No page {} in {}", first, request.Document.c_str());
        return false;
    }
    std::unique_ptr<PageSink> sink;
    try {
        sink = GetPrintEnvironment().makeSink(printerFor(request.PrinterName));
        if (!sink || !sink->begin(holder.NamePart)) throw std::runtime_error("no job");
    } catch (...) {
        holder.ErrorText = "!Exception during Print";
        return false;
    }
    bool firstSheet = true;
    for (int copy = 0; copy < std::max(1, request.Copies); ++copy) {
        for (int p = first; p <= last; ++p) {
            PageImage page;
            bool ok = ReadTiffPage(request.Document, p - 1, page);
            if (ok && !firstSheet) ok = sink->newPage();
            if (ok) ok = sink->drawPage(page.image, AdjustedSize(page));
            if (!ok) {
                // A page that cannot be printed gives up the whole job.
                sink->abort();
                holder.ErrorText = "!PrintImage Failed";
                return false;
            }
            firstSheet = false;
        }
    }
    if (!sink->end()) {
        holder.ErrorText = "!Exception during Print";
        return false;
    }
    return true;
}

void PrintPages(const CFaxImages& pages, const std::string& printer, const std::string& document,
                int copies, int first, int last) {
    first = std::max(1, first);
    last = std::min(last, pages.Count());
    if (first > last) return;
    const std::string name = printerFor(printer);
    for (int copy = 0; copy < std::max(1, copies); ++copy) {
        std::unique_ptr<PageSink> sink = GetPrintEnvironment().makeSink(name);
        if (!sink || !sink->begin(document)) throw std::runtime_error("The print job cannot start");
        for (int i = first - 1; i < last; ++i) {
            const CImage* entry = pages.Get(i);
            const QImage shown = DisplayImage(entry->Bitmap, entry->Rotation);
            if ((i >= first && !sink->newPage()) || !sink->drawPage(shown, shown.size())) {
                sink->abort();
                throw std::runtime_error("!PrintImage Failed");
            }
        }
        if (!sink->end()) throw std::runtime_error("The print job failed");
    }
}

} // namespace faxview
