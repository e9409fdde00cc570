#include "app/qt_czech_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <cstring>

namespace {

struct CzechText {
    const char* context;
    const char* source;
    const char* czech;
};

// The type column of Qt's folder chooser. Qt 6 moved these texts to a context of their own, which Qt's
// Czech translation (6.4) does not have yet, so every folder there was a "Folder".
constexpr CzechText MISSING_FROM_QT[] = {
    {"QAbstractFileIconProvider", "Folder", "Složka"},
    {"QAbstractFileIconProvider", "File Folder", "Složka souborů"}, // Windows, as its Explorer says it
    {"QAbstractFileIconProvider", "Drive", "Jednotka"},
    {"QAbstractFileIconProvider", "File", "Soubor"},
    {"QAbstractFileIconProvider", "Shortcut", "Zástupce"},
    {"QAbstractFileIconProvider", "Unknown", "Neznámý"},
};

class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char*, int) const override {
        if (!context || !source)
            return {};
        for (const CzechText& text : MISSING_FROM_QT)
            if (std::strcmp(context, text.context) == 0 && std::strcmp(source, text.source) == 0)
                return QString::fromUtf8(text.czech);
        return {};
    }
};

} // namespace

bool install_czech_qt_texts(QCoreApplication& app) {
    auto* qt_texts = new QTranslator(&app);
    // The qt.conf beside the Windows program points Qt at its translations folder; the folder itself is the
    // fallback where that file is missing.
    const QStringList folders = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                 QCoreApplication::applicationDirPath() + "/translations"};
    for (const QString& folder : folders) {
        if (qt_texts->load(QLocale(QLocale::Czech), "qtbase", "_", folder)) {
            // The translator installed last is asked first: Qt's own translation wins where it has a text.
            QCoreApplication::installTranslator(new MissingQtTexts(&app));
            QCoreApplication::installTranslator(qt_texts);
            return true;
        }
    }
    delete qt_texts;
    return false;
}
