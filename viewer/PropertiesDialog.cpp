/*
 * Gathers what is known of a file as label and value pairs and lays them out as a form. The pairs
 * are built by a static function that needs no dialog, and the constructor makes one row of each.
 * What the file system tells comes first; rows on the image follow only when the file passes the
 * readability check and opens as a TIFF. Everything is read once, during construction, so an open
 * dialog does not follow later changes to the file.
 */
#include "PropertiesDialog.h"

#include "RegularFile.h"
#include "TiffReader.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <tiff.h>

namespace {

// Takes the value of the TIFF compression tag. Deflate has two codes that share one name, and a
// code not listed keeps its number: 12345 gives "Scheme 12345".
QString CompressionName(int compression) {
    switch (compression) {
    case COMPRESSION_NONE: return QStringLiteral("None");
    case COMPRESSION_CCITTRLE: return QStringLiteral("CCITT modified Huffman");
    case COMPRESSION_CCITTFAX3: return QStringLiteral("CCITT Group 3 fax");
    case COMPRESSION_CCITTFAX4: return QStringLiteral("CCITT Group 4 fax");
    case COMPRESSION_LZW: return QStringLiteral("LZW");
    case COMPRESSION_OJPEG: return QStringLiteral("JPEG (old style)");
    case COMPRESSION_JPEG: return QStringLiteral("JPEG");
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return QStringLiteral("Deflate");
    case COMPRESSION_PACKBITS: return QStringLiteral("PackBits");
    case COMPRESSION_LZMA: return QStringLiteral("LZMA");
    case COMPRESSION_ZSTD: return QStringLiteral("Zstandard");
    case COMPRESSION_WEBP: return QStringLiteral("WebP");
    default: return QStringLiteral("Scheme %1").arg(compression);
    }
}

QString PermissionText(const QFileInfo& file) {
    const QFile::Permissions p = file.permissions();
    QString text;
    // The order is that of a Unix listing, owner, group, then others: mode 644 comes out as
    // rw-r--r--.
    const std::pair<QFile::Permission, char> bits[] = {
        {QFile::ReadOwner, 'r'}, {QFile::WriteOwner, 'w'}, {QFile::ExeOwner, 'x'},
        {QFile::ReadGroup, 'r'}, {QFile::WriteGroup, 'w'}, {QFile::ExeGroup, 'x'},
        {QFile::ReadOther, 'r'}, {QFile::WriteOther, 'w'}, {QFile::ExeOther, 'x'}};
    for (const auto& [bit, letter] : bits) text += QLatin1Char(p & bit ? letter : '-');
    // One call fills all three places, so a percent sign in an owner or group name is not taken
    // for a place marker.
    return QStringLiteral("%1 (owner %2, group %3)").arg(text, file.owner(), file.group());
}

}  // namespace

QList<QPair<QString, QString>> CPropertiesDialog::Facts(const QString& path) {
    const QFileInfo file(path);
    const QLocale locale;
    // Not every file system records each time, the creation time above all; an invalid one shows
    // as a dash.
    const auto when = [&locale](const QDateTime& time) {
        return time.isValid() ? locale.toString(time, QLocale::LongFormat) : QStringLiteral("-");
    };
    QList<QPair<QString, QString>> facts = {
        {QStringLiteral("Name"), file.fileName()},
        {QStringLiteral("Folder"), file.absolutePath()},
        {QStringLiteral("Size"),
         QStringLiteral("%1 (%2 bytes)").arg(locale.formattedDataSize(file.size()), locale.toString(file.size()))},
        {QStringLiteral("Created"), when(file.birthTime())},
        {QStringLiteral("Modified"), when(file.lastModified())},
        {QStringLiteral("Accessed"), when(file.lastRead())},
        {QStringLiteral("Permissions"), PermissionText(file)},
    };
    // Read only when it is still a regular file: a pipe put in its place would hold the window.
    if (!nv::WhyNotReadable(path).isEmpty()) return facts;
    // Without a reader the list simply ends with the file's own rows.
    if (const auto reader = nv::TiffReader::Open(path)) {
        // Size, compression, bits and resolution are those of the first page alone, whatever the
        // later pages hold; only the page count speaks for the whole file.
        const nv::TiffPageInfo& page = reader->Info(0);
        facts += {
            {QStringLiteral("Pixel size"), QStringLiteral("%1 x %2").arg(page.width).arg(page.height)},
            {QStringLiteral("Pages"), QString::number(reader->PageCount())},
            {QStringLiteral("Compression"), CompressionName(page.compression)},
            {QStringLiteral("Bits"),
             QStringLiteral("%1 x %2 bits per sample").arg(page.samplesPerPixel).arg(page.bitsPerSample)},
            {QStringLiteral("Resolution"), QStringLiteral("%1 x %2 dpi").arg(double(page.xDpi)).arg(double(page.yDpi))},
        };
    }
    return facts;
}

CPropertiesDialog::CPropertiesDialog(const QString& path, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("properties"));
    setWindowTitle(QStringLiteral("%1 Properties").arg(QFileInfo(path).fileName()));
    auto* form = new QFormLayout;
    for (const auto& [label, value] : Facts(path)) {
        auto* field = new QLabel(value, this);
        // Lets a value such as the folder be marked and copied.
        field->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(label + QLatin1Char(':'), field);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the button box reports it as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    // The form was made without a parent; adding it here hands it to the dialog's layout, which
    // then owns it.
    layout->addLayout(form);
    layout->addWidget(buttons);
}
