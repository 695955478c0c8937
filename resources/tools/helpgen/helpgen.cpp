// Typesets the user guides (Markdown under resources/help/src) into the PDF files that the Help
// command opens, one for each language of Language.ini.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTextTable>
#include <QUrl>

#include <cstdio>

namespace {

// Turns one Markdown source per language into a styled A4 PDF. main() calls typeset() for each row
// of kGuides and goes on after a failure, which only changes the exit status. Within typeset() the
// order matters: the Markdown must be loaded before styleDocument() can walk its blocks and
// tables, and the icon then goes into the first block, already styled. Printing comes last, when
// the document is complete.
struct Guide
{
    const char* tag;    // file name part after "Tintora_UG-"
    const char* family; // body face; every face named here has the script's glyphs
    const char* title;  // document title in the PDF's properties
};

// The tag names both the source, Tintora_UG-<tag>.md, and the result, Tintora_UG-<tag>.pdf. A row
// without a readable source makes the whole run end with 1.
constexpr Guide kGuides[] = {
    {"en", "DejaVu Sans", "Tintora User Guide"},
    {"zh_TW", "Noto Sans CJK TC", "Tintora 使用手冊"},
    {"zh_CN", "Noto Sans CJK SC", "Tintora 用户指南"},
    {"ja", "Noto Sans CJK JP", "Tintora ユーザーガイド"},
};

const QColor kHeading(93, 63, 138);
const QColor kRule(200, 192, 212);
const QColor kTableHead(239, 233, 247);
const QColor kCodeBack(243, 240, 247);

// Markdown gives structure only; the look (sizes, colours, spacing) is set here block by block.
void styleDocument(QTextDocument& doc, const QString& family)
{
    QTextCursor cursor(&doc);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // Starts from the block's present format because setBlockFormat() below replaces all of
        // it; a blank one would lose the heading level and the other properties Markdown set.
        QTextBlockFormat blockFormat = block.blockFormat();
        const int level = blockFormat.headingLevel();
        cursor.setPosition(block.position());
        // A block's length counts its separator. A block at 10 with length 6 is selected from 10
        // to 15; one position more would reach into the next block and format that too.
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        if (level > 0) {
            QTextCharFormat heading;
            heading.setFontFamilies({family});
            heading.setFontPointSize(level == 1 ? 22 : 14);
            heading.setFontWeight(QFont::Bold);
            heading.setForeground(kHeading);
            // Merging changes only the properties set above, so italics or a link within the
            // heading stay.
            cursor.mergeCharFormat(heading);
            blockFormat.setTopMargin(level == 1 ? 4 : 16);
            blockFormat.setBottomMargin(level == 1 ? 4 : 6);
        } else {
            blockFormat.setBottomMargin(5);
            blockFormat.setLineHeight(125, QTextBlockFormat::ProportionalHeight);
        }
        cursor.setBlockFormat(blockFormat);

        // Inline code: a mono face on a pale ground.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Code is recognised only by the fixed-pitch flag that the Markdown reader sets on it.
            if (!fragment.isValid() || !fragment.charFormat().fontFixedPitch())
                continue;
            QTextCursor code(&doc);
            code.setPosition(fragment.position());
            code.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat format;
            // The guide's own family comes second, for characters the mono face lacks, such as
            // Chinese or Japanese ones.
            format.setFontFamilies({QStringLiteral("DejaVu Sans Mono"), family});
            format.setFontPointSize(9);
            format.setBackground(kCodeBack);
            // Comes after the heading's merge, so code inside a heading gets 9 points as well.
            code.mergeCharFormat(format);
        }
    }

    // Tables: thin rules, padded cells, a tinted heading row.
    for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
        // Child frames need not be tables; the cast gives null for the others.
        auto* table = qobject_cast<QTextTable*>(frame);
        if (table == nullptr)
            continue;
        QTextTableFormat format = table->format();
        format.setBorder(0.6);
        format.setBorderBrush(kRule);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setCellSpacing(0);
        format.setCellPadding(5);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setTopMargin(4);
        format.setBottomMargin(8);
        // A table that runs over a page break repeats this row at the top of the next page.
        format.setHeaderRowCount(1);
        table->setFormat(format);
        for (int column = 0; column < table->columns(); ++column) {
            QTextTableCell cell = table->cellAt(0, column);
            // Starts from the cell's present format, so that only the background changes.
            QTextCharFormat head = cell.format();
            head.setBackground(kTableHead);
            cell.setFormat(head);
        }
    }
}

// The program icon in front of the title.
void addTitleIcon(QTextDocument& doc, const QString& iconPath)
{
    const QImage icon(iconPath);
    // A missing or unreadable icon is no error: the guide is made without it.
    if (icon.isNull())
        return;
    // The image format below holds only a name; the document finds the picture through this
    // resource.
    doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("tintora-icon")), icon);
    QTextCursor cursor(&doc);
    cursor.movePosition(QTextCursor::Start);
    QTextImageFormat image;
    image.setName(QStringLiteral("tintora-icon"));
    // Width and height fix the size in the text, whatever the pixel size of the PNG.
    image.setWidth(34);
    image.setHeight(34);
    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertImage(image);
    cursor.insertText(QStringLiteral("  "));
}

bool typeset(const Guide& guide, const QString& sourceDir, const QString& outDir,
             const QString& iconPath)
{
    const QString tag = QString::fromLatin1(guide.tag);
    const QString sourcePath =
        QDir(sourceDir).filePath(QStringLiteral("Tintora_UG-%1.md").arg(tag));
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(sourcePath));
        return false;
    }
    const QString family = QString::fromUtf8(guide.family);
    QTextDocument doc;
    QFont body(family);
    body.setPointSizeF(10);
    doc.setDefaultFont(body);
    doc.setDocumentMargin(0);
    doc.setMarkdown(QString::fromUtf8(source.readAll()), QTextDocument::MarkdownDialectGitHub);
    styleDocument(doc, family);
    addTitleIcon(doc, iconPath);
    doc.setMetaInformation(QTextDocument::DocumentTitle, QString::fromUtf8(guide.title));

    const QString outPath = QDir(outDir).filePath(QStringLiteral("Tintora_UG-%1.pdf").arg(tag));
    QPdfWriter writer(outPath);
    writer.setTitle(QString::fromUtf8(guide.title));
    writer.setCreator(QStringLiteral("Tintora"));
    writer.setResolution(300);
    // The page has no margins of its own, since print() adds its 2 cm: 210 mm of paper leave 170
    // mm for the text.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    // print() pages the text itself, with margins of 2 cm and the page numbers in the footer.
    doc.print(&writer);
    std::printf("%s\n", qPrintable(outPath));
    // print() returns nothing, so the result is judged by the file's size, which is 0 for a file
    // that does not exist.
    return QFileInfo(outPath).size() > 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object, which picks its platform when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: %s <help sources> <output folder> <icon png>\n", argv[0]);
        return 2;
    }
    QDir().mkpath(args[2]);
    bool ok = true;
    // typeset() stands before "&& ok" so that it runs for every guide even after one has failed.
    for (const Guide& guide : kGuides)
        ok = typeset(guide, args[1], args[2], args[3]) && ok;
    return ok ? 0 : 1;
}
