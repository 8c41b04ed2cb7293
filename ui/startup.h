#pragma once

class QApplication;

// From here until DisplayOpened(), a toolkit that cannot open the display ends the
// program with one line naming the problem and status 1, instead of an abort. What
// the toolkit says meanwhile is held back, then passed on.
void GuardDisplayOpening();
void DisplayOpened();

// Qt's own texts (the edit boxes' context menu among them) in Japanese, as on
// the Japanese systems the program is made for.
void LoadJapaneseQtTranslation(QApplication& app);
