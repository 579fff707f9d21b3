/*
 * Fills an HTML cover page template with a fax item's texts and turns it into a one-page fax TIFF.
 * MakeCoverPage finds the template, passes it through FillCoverPage, draws the result on a grey
 * image, cuts that to black and white and hands the page to the TIFF writer.
 */
#include "notify/coverpage.h"

#include "notify/sendfaxitem.h"
#include "platform/fax/tiffpages.h"
#include "platform/paths.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <utility>
#include <vector>

namespace {

std::string escaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

} // namespace

std::string FillCoverPage(const std::string& html, const SendFaxItem& item,
                          const std::string& date) {
    // No tag is the start of another, since each ends in its own brace, so the order of the table
    // does not matter: at "{sender fax}" the entry "{sender}" fails on its last character.
    const std::vector<std::pair<const char*, std::string>> tags = {
        {"{recipient}", item.RecipientName},         {"{recipient company}", item.RecipientCompany},
        {"{recipient fax}", item.RecipientNumber},   {"{sender}", item.FromName},
        {"{sender company}", item.FromCompany},      {"{sender fax}", item.FromFaxNumber},
        {"{sender voice}", item.FromVoiceNumber},    {"{subject}", item.Subject},
        {"{comments}", item.Comments},               {"{date}", date},
    };
    // Every tag is found in the template first, so a value holding a tag stays as it is.
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        bool hit = false;
        if (html[i] == '{')
            for (const auto& [tag, value] : tags) {
                const std::size_t n = std::char_traits<char>::length(tag);
                if (html.compare(i, n, tag) == 0) {
                    out += escaped(value);
                    i += n;
                    hit = true;
                    break;
                }
            }
        // A brace that opens no known tag is copied like other text, and the scan moves on by one
        // character.
        if (!hit) out += html[i++];
    }
    return out;
}

bool MakeCoverPage(const std::string& templateName, const SendFaxItem& item,
                   const std::string& date, const std::string& outFile, std::string& error) {
    std::string name = templateName;
    // The name must stay a single file name inside CoverPages: "a/b" becomes "a_b", while an empty
    // name, "." and ".." fall back to Generic.
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    if (name.empty() || name == "." || name == "..") name = "Generic";
    const std::string path = platform::findDataFile("CoverPages/" + name + ".html");
    QFile file(QString::fromStdString(path));
    if (path.empty() || !file.open(QIODevice::ReadOnly)) {
        error = "No cover page " + templateName;
        return false;
    }
    const std::string html = FillCoverPage(file.readAll().toStdString(), item, date);

    // A4 (8.27 x 11.69 in) at 204 x 196 dpi; the text is laid out at 96 dpi and scaled.
    constexpr int width = platform::fax::kFaxWidth;
    constexpr int height = 2292;
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    {
        QTextDocument doc;
        doc.setHtml(QString::fromStdString(html));
        doc.setDocumentMargin(48);
        doc.setTextWidth(8.27 * 96);
        QPainter painter(&image);
        // The two axes scale separately because fax dots are not square; vertically 2292 / 1122.24
        // gives about 2.04. Text below the page's end is cut off, as there is only one image.
        painter.scale(width / (8.27 * 96), height / (11.69 * 96));
        doc.drawContents(&painter);
    }
    platform::fax::FaxPage page;
    page.resize(width, height);
    for (int y = 0; y < height; ++y) {
        const uchar* row = image.constScanLine(y);
        // Smoothed letter edges are grey: 127 becomes black, 128 stays white.
        for (int x = 0; x < width; ++x)
            if (row[x] < 128) page.setBlack(x, y);
    }
    platform::fax::TiffFaxWriter writer;
    if (!writer.open(outFile, error) || !writer.addPage(page, error)) return false;
    if (!writer.close()) {
        error = "Cannot write " + outFile;
        return false;
    }
    return true;
}
