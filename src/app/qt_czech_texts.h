#pragma once

class QCoreApplication;

// Qt's own texts (the folder chooser, the boxes' standard buttons) in Czech, like the window's: Qt's Czech
// translation from where Qt keeps its translations or, failing that, from the "translations" folder beside
// the program (where the Windows installer puts it), and the few texts of the folder chooser that the
// translation lacks. Returns false, and leaves Qt's texts in English, when the translation is in neither.
bool install_czech_qt_texts(QCoreApplication& app);
