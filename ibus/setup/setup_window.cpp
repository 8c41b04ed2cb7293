#include "setup_window.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// GIO names a member signals: Qt's keywords are off here (CMakeLists.txt).
#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include "settings_keys.h"

namespace kanakeys::ibus {

namespace {

// A setting's line of help, below it.
QLabel* Help(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget* WithHelp(QWidget* field, const QString& help)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(field);
    layout->addWidget(Help(help));
    return box;
}

bool IsKeyName(const QString& name)
{
    return xkb_keysym_from_name(name.toUtf8().constData(), XKB_KEYSYM_NO_FLAGS) != XKB_KEY_NoSymbol;
}

}  // namespace

QString KeyName(const QKeyEvent& event)
{
    // On X11 Qt hands on the keysym itself.
    xkb_keysym_t sym = event.nativeVirtualKey();
    if (sym == XKB_KEY_NoSymbol) {
        switch (event.key()) {
        case Qt::Key_Henkan: sym = XKB_KEY_Henkan; break;
        case Qt::Key_Muhenkan: sym = XKB_KEY_Muhenkan; break;
        case Qt::Key_Hiragana_Katakana: sym = XKB_KEY_Hiragana_Katakana; break;
        case Qt::Key_Zenkaku_Hankaku: sym = XKB_KEY_Zenkaku_Hankaku; break;
        default:
            if (event.key() >= Qt::Key_F1 && event.key() <= Qt::Key_F35)
                sym = XKB_KEY_F1 + (event.key() - Qt::Key_F1);
        }
    }
    char name[64];
    if (sym == XKB_KEY_NoSymbol || xkb_keysym_get_name(sym, name, sizeof name) <= 0)
        return {};
    return QString::fromUtf8(name);
}

SetupWindow::SetupWindow(GSettings* settings, std::vector<EngineChoice> engines, bool known,
                         QWidget* parent)
    : QWidget(parent), Settings(settings), Engines(std::move(engines)), EnginesKnown(known)
{
    setWindowTitle(QStringLiteral("かなキー (IBus) の設定 / kanakeys (IBus) preferences"));
    auto* form = new QFormLayout;

    FixKeys = new QLineEdit;
    FixKeys->setObjectName(QStringLiteral("fixKeys"));
    PressKey = new QPushButton(QStringLiteral("キーを押して加える / Press a key to add"));
    PressKey->setObjectName(QStringLiteral("pressKey"));
    auto* clear = new QPushButton(QStringLiteral("空にする / Clear"));
    auto* keysRow = new QWidget;
    auto* keysLayout = new QHBoxLayout(keysRow);
    keysLayout->setContentsMargins(0, 0, 0, 0);
    keysLayout->addWidget(FixKeys, 1);
    keysLayout->addWidget(PressKey);
    keysLayout->addWidget(clear);
    form->addRow(QStringLiteral("修正キー / Fix keys"),
                 WithHelp(keysRow, QStringLiteral(
                     "直接入力でいま打ったキーをかなに直すキー (X のキーの名前、空白で区切る)。"
                     " / The keys that turn the keys just typed into kana (X key names, "
                     "separated by spaces).")));
    TypeBack = new QLabel;
    TypeBack->setObjectName(QStringLiteral("typeBack"));
    form->addRow(QStringLiteral("打ったキーに戻す / Type back"),
                 WithHelp(TypeBack, QStringLiteral(
                     "日本語入力がオンのまま打った英語を打ったキーに戻す: Shift と修正キー。"
                     " / English typed with the input method on comes back as the keys typed: "
                     "Shift and a fix key.")));

    JapaneseEngine = new QComboBox;
    JapaneseEngine->setObjectName(QStringLiteral("japaneseEngine"));
    JapaneseEngine->addItem(QStringLiteral("自動 (Mozc、なければ Anthy) / Automatic (Mozc, else Anthy)"),
                            QString());
    JapaneseEngine->addItem(QStringLiteral("なし / None"), QStringLiteral("none"));
    for (const EngineChoice& engine : Engines)
        JapaneseEngine->addItem(engine.LongName + QStringLiteral(" (") + engine.Name + QStringLiteral(")"),
                                engine.Name);
    form->addRow(QStringLiteral("日本語入力 / Japanese engine"),
                 WithHelp(JapaneseEngine, QString(QStringLiteral(
                     "このエンジンの中で動かす日本語入力メソッド。なしなら、キーはそのままアプリに届き、"
                     "直したかなは確定します。 / The Japanese input method this engine runs inside "
                     "itself. With none, keys reach the application as they are and the kana are "
                     "committed.")) + (known ? QString() : QStringLiteral(
                     " IBus が動いていないので一覧がありません。 / IBus is not running: no list."))));

    AfterFix = new QComboBox;
    AfterFix->setObjectName(QStringLiteral("afterFix"));
    AfterFix->addItem(QStringLiteral("日本語入力をオンにして変換前の文字にする / Turn the input method "
                                     "on, the kana in its composition"), true);
    AfterFix->addItem(QStringLiteral("かなを確定する / Commit the kana"), false);
    form->addRow(QStringLiteral("修正のあと / After the fix"),
                 WithHelp(AfterFix, QStringLiteral(
                     "オンにすれば、スペースで漢字にできます。 / With it on, Space converts the kana "
                     "to kanji.")));

    Backslash = new QComboBox;
    Backslash->setObjectName(QStringLiteral("backslash"));
    Backslash->addItem(QStringLiteral("「ー」にする / ー (Choonpu)"), QStringLiteral("Choonpu"));
    Backslash->addItem(QStringLiteral("「ろ」にする / ろ (Ro)"), QStringLiteral("Ro"));
    form->addRow(QStringLiteral("\\ キー / Backslash key"),
                 WithHelp(Backslash, QStringLiteral(
                     "どのキーから来たかわからない「\\」を何にするか。 / What a backslash from a key "
                     "not known becomes.")));

    AutoFix = new QCheckBox(QStringLiteral("打ちながら直す / Fix while typing"));
    AutoFix->setObjectName(QStringLiteral("autoFix"));
    form->addRow(QString(), WithHelp(AutoFix, QStringLiteral(
                     "かな入力と確かにわかったところで、キーを押さずに直します。 / Fixes a run with no "
                     "key once it reads as kana typing beyond doubt.")));
    AutoFixInTerminals = new QCheckBox(QStringLiteral("端末でも / In terminals too"));
    AutoFixInTerminals->setObjectName(QStringLiteral("autoFixInTerminals"));
    form->addRow(QString(), WithHelp(AutoFixInTerminals, QStringLiteral(
                     "文字列を知らせないアプリ (端末など) でも、BackSpace で打ちながら直します。 / In "
                     "applications that report no text (terminals), by BackSpace.")));

    Message = new QLabel;
    Message->setObjectName(QStringLiteral("message"));
    Message->setWordWrap(true);
    QPalette red = Message->palette();
    red.setColor(QPalette::WindowText, Qt::darkRed);
    Message->setPalette(red);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply
                                         | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Apply)->setText(QStringLiteral("適用 / Apply"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル / Cancel"));
    connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] {
        if (Save())
            close();
    });
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { Save(); });
    connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Message);
    layout->addStretch();
    layout->addWidget(buttons);

    connect(FixKeys, &QLineEdit::textChanged, this, &SetupWindow::ShowTypeBack);
    connect(clear, &QPushButton::clicked, FixKeys, &QLineEdit::clear);
    connect(PressKey, &QPushButton::clicked, this, [this] {
        Pressing = true;
        PressKey->setText(QStringLiteral("キーを押してください… / Press a key…"));
        grabKeyboard();
    });
    connect(AutoFix, &QCheckBox::toggled, AutoFixInTerminals, &QWidget::setEnabled);
    // The key to add reaches the window, whichever field has the focus.
    PressKey->installEventFilter(this);
    Load();
}

void SetupWindow::Load()
{
    g_auto(GStrv) keys = g_settings_get_strv(Settings, keys::FixKeys);
    QStringList names;
    for (gchar** key = keys; *key != nullptr; ++key)
        names << QString::fromUtf8(*key);
    FixKeys->setText(names.join(QLatin1Char(' ')));
    g_autofree gchar* engine = g_settings_get_string(Settings, keys::JapaneseEngine);
    const QString name = QString::fromUtf8(engine);
    int index = JapaneseEngine->findData(name);
    if (index < 0) {
        JapaneseEngine->addItem(name + QStringLiteral(" (IBus にありません / not in IBus)"), name);
        index = JapaneseEngine->count() - 1;
    }
    JapaneseEngine->setCurrentIndex(index);
    AfterFix->setCurrentIndex(g_settings_get_boolean(Settings, keys::ActivateAfterFix) ? 0 : 1);
    g_autofree gchar* backslash = g_settings_get_string(Settings, keys::Backslash);
    Backslash->setCurrentIndex(std::max(0, Backslash->findData(QString::fromUtf8(backslash))));
    AutoFix->setChecked(g_settings_get_boolean(Settings, keys::AutoFix));
    AutoFixInTerminals->setChecked(g_settings_get_boolean(Settings, keys::AutoFixInTerminals));
    AutoFixInTerminals->setEnabled(AutoFix->isChecked());
    ShowTypeBack();
}

void SetupWindow::ShowTypeBack()
{
    QStringList combinations;
    for (const QString& key : FixKeys->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        combinations << QStringLiteral("Shift+") + key;
    TypeBack->setText(combinations.join(QStringLiteral(", ")));
}

bool SetupWindow::Save()
{
    const QStringList keys = FixKeys->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList wrong;
    for (const QString& key : keys)
        if (!IsKeyName(key))
            wrong << key;
    const QString engine = JapaneseEngine->currentData().toString();
    const bool engineThere = engine.isEmpty() || engine == QStringLiteral("none") || !EnginesKnown
        || std::any_of(Engines.begin(), Engines.end(),
                       [&](const EngineChoice& choice) { return choice.Name == engine; });
    QString reason;
    if (keys.isEmpty())
        reason = QStringLiteral("修正キーがありません。 / No fix key.");
    else if (!wrong.isEmpty())
        reason = QStringLiteral("キーの名前ではありません / Not a key name: ") + wrong.join(QStringLiteral(", "));
    else if (!engineThere)
        reason = QStringLiteral("IBus にないエンジンです / IBus has no engine ") + engine;
    Message->setText(reason.isEmpty() ? QString()
                                      : reason + QStringLiteral(" (保存しませんでした / not saved)"));
    if (!reason.isEmpty())
        return false;
    std::vector<QByteArray> names;
    for (const QString& key : keys)
        names.push_back(key.toUtf8());
    std::vector<const gchar*> strv;
    for (const QByteArray& name : names)
        strv.push_back(name.constData());
    strv.push_back(nullptr);
    g_settings_delay(Settings);
    g_settings_set_strv(Settings, keys::FixKeys, strv.data());
    g_settings_set_string(Settings, keys::JapaneseEngine, engine.toUtf8().constData());
    g_settings_set_boolean(Settings, keys::ActivateAfterFix, AfterFix->currentData().toBool());
    g_settings_set_string(Settings, keys::Backslash, Backslash->currentData().toString().toUtf8().constData());
    g_settings_set_boolean(Settings, keys::AutoFix, AutoFix->isChecked());
    g_settings_set_boolean(Settings, keys::AutoFixInTerminals, AutoFixInTerminals->isChecked());
    g_settings_apply(Settings);
    g_settings_sync();
    return true;
}

void SetupWindow::TakeKey(const QString& name)
{
    Pressing = false;
    releaseKeyboard();
    PressKey->setText(QStringLiteral("キーを押して加える / Press a key to add"));
    if (name.isEmpty())
        return;
    QStringList keys = FixKeys->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!keys.contains(name))
        keys << name;
    FixKeys->setText(keys.join(QLatin1Char(' ')));
}

void SetupWindow::keyPressEvent(QKeyEvent* event)
{
    if (!Pressing) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Escape gives up; a modifier alone waits for the key with it.
    if (event->key() == Qt::Key_Escape) {
        TakeKey({});
        return;
    }
    if (event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control
        || event->key() == Qt::Key_Alt || event->key() == Qt::Key_Meta)
        return;
    TakeKey(KeyName(*event));
}

bool SetupWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (Pressing && event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kanakeys::ibus
