#pragma once

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QCheckBox;
class QKeyEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
typedef struct _GSettings GSettings;

namespace kanakeys::ibus {

// A Japanese engine IBus has, for the engine to host.
struct EngineChoice {
    QString Name;      // IBus's name, as the setting keeps it: mozc-jp, anthy
    QString LongName;  // as IBus shows it
};

// The IBus engine's preferences: every setting it has in GSettings, each with a line
// of help. What is changed is written on Apply or OK; a value the engine could not
// use is refused with a message, and nothing is written.
class SetupWindow final : public QWidget {
    Q_OBJECT
public:
    // engines: the Japanese engines IBus has; known is false where IBus could not be
    // asked, and then any engine name already set is kept.
    SetupWindow(GSettings* settings, std::vector<EngineChoice> engines, bool known,
                QWidget* parent = nullptr);

    // Writes the settings as the window shows them; returns false, with the reason
    // shown, for a value the engine could not use.
    bool Save();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Load();
    void ShowTypeBack();
    // Ends "press a key" with this key name, or none for a key with no name.
    void TakeKey(const QString& name);

    GSettings* Settings;
    std::vector<EngineChoice> Engines;
    bool EnginesKnown;
    QLineEdit* FixKeys;
    QPushButton* PressKey;
    QLabel* TypeBack;
    QComboBox* JapaneseEngine;
    QComboBox* AfterFix;
    QComboBox* Backslash;
    QCheckBox* AutoFix;
    QCheckBox* AutoFixInTerminals;
    QLabel* Message;
    bool Pressing = false;
};

// The X keysym name of a key pressed, as the engine's fix-keys setting takes it;
// empty for none.
QString KeyName(const QKeyEvent& event);

}  // namespace kanakeys::ibus
