#pragma once

#include "storage/secretkeeper.h"
#include "storage/settingkeys.h"
#include "storage/settingsstore.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QVariant>

#include <QCoroTask>

/// The process-wide setting values, loaded once at start-up from the `SettingsStore`.
///
/// The running application reads these values, not the store. Screens change a value in
/// memory (`setValue` or a typed setter) and persist it with `store` / `setAndStore`;
/// a few values (the live chat style) change in memory only until the user applies them.
/// Values applied from Settings.json or removed by a reset change the store only, so the
/// running application keeps its values until the next start.
///
/// Every key is declared once in `Setting` with the type of its value, and given its default
/// in the key table; callers read and write through those keys (`get`, `set`, `store`,
/// `setAndStore`). The text-keyed forms remain for the views and for lists of keys; a key no
/// table row declares is a programming error (`Log::fault`) there, never a silent removal.
class AppSettings : public QObject
{
    Q_OBJECT
    // Names and student display (read by the display-name rule).
    Q_PROPERTY(bool applyNameReverse READ applyNameReverse NOTIFY changed)
    Q_PROPERTY(bool applyStudentFamilyName READ applyStudentFamilyName NOTIFY changed)
    Q_PROPERTY(QString studentNameLanguage READ studentNameLanguage NOTIFY changed)
    // Shell and appearance.
    Q_PROPERTY(bool applyLandscape READ applyLandscape NOTIFY changed)
    Q_PROPERTY(QString customFont READ customFont NOTIFY changed)
    Q_PROPERTY(int themeIndex READ themeIndex NOTIFY changed)
    Q_PROPERTY(int darkModeOption READ darkModeOption NOTIFY changed)
    Q_PROPERTY(bool useM3Expressive READ useM3Expressive NOTIFY changed)
    Q_PROPERTY(bool denpendTheme READ denpendTheme NOTIFY changed)
    Q_PROPERTY(QColor customAppThemeColor READ customAppThemeColor NOTIFY changed)
    Q_PROPERTY(QColor chatBackGroundColor READ chatBackGroundColor NOTIFY changed)
    Q_PROPERTY(double appFontSize READ appFontSize NOTIFY changed)
    Q_PROPERTY(double appDesktopSize READ appDesktopSize NOTIFY changed)
    Q_PROPERTY(double customWindowWidth READ customWindowWidth NOTIFY changed)
    Q_PROPERTY(double customWindowHeight READ customWindowHeight NOTIFY changed)
    Q_PROPERTY(bool autoSaveMessage READ autoSaveMessage NOTIFY changed)
    /// "新消息通知": an answer the window does not show raises a desktop notification.
    Q_PROPERTY(bool newMessageNotice READ newMessageNotice NOTIFY changed)
    // Chat style.
    Q_PROPERTY(double boxRadius READ boxRadius NOTIFY changed)
    Q_PROPERTY(double emojiSize READ emojiSize NOTIFY changed)
    Q_PROPERTY(QColor normalBoxColor READ normalBoxColor NOTIFY changed)
    Q_PROPERTY(QColor senseiBoxColor READ senseiBoxColor NOTIFY changed)
    Q_PROPERTY(QColor fontColor READ fontColor NOTIFY changed)
    Q_PROPERTY(QColor senseiFontColor READ senseiFontColor NOTIFY changed)
    // Greeting.
    Q_PROPERTY(QVariant customGreetStudent READ customGreetStudent NOTIFY changed)
    Q_PROPERTY(QVariant customGreetContent READ customGreetContent NOTIFY changed)
    // Account.
    Q_PROPERTY(QString accountToken READ accountToken NOTIFY changed)
    Q_PROPERTY(QString accountUsername READ accountUsername NOTIFY changed)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY changed)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY changed)
    Q_PROPERTY(bool autoBackup READ autoBackup NOTIFY changed)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    // Where the secrets are kept.
    Q_PROPERTY(bool keysInFile READ keysInFile NOTIFY changed)

public:
    explicit AppSettings(SettingsStore *store, QObject *parent = nullptr);

    SettingsStore *store() const { return m_store; }
    /// The keeper of the secrets (API keys, login token); `accountToken` and
    /// `aiProviderConfigs` are saved through it.
    SecretKeeper &secrets() { return m_secrets; }
    /// True when no keyring answers and the secrets are saved in the settings file.
    bool keysInFile() const { return m_secrets.keysInFile(); }

    /// `loadValues`, then `loadSecrets`. The store must be loaded.
    QCoro::Task<> loadAtStart();
    /// Fills every value in the documented order, builds `aiProviderConfigs` from the older
    /// provider keys when it is missing, and fixes the device identity (awaiting its
    /// writes). The store must be loaded.
    QCoro::Task<> loadValues();
    /// Reads every value from the store again (after a restore replaced its entries), so
    /// what is in memory is what was restored. This device's own values stay: the login
    /// token, the device identity, and the API keys of the providers the store holds
    /// without one (kept in the keyring). Nothing is written.
    void reloadValues();
    /// Reads the secrets kept in the keyring into the values and moves plain ones there
    /// (see `SecretKeeper`). The window's start runs it once the main page is on screen, so
    /// a slow or locked keyring never holds the start up; a secret set meanwhile (a login,
    /// a typed key) is not replaced by the keyring's older one.
    QCoro::Task<> loadSecrets();
    /// True once `loadSecrets` has ended, and always without a keyring.
    bool secretsLoaded() const { return m_secretsLoaded || !m_secrets.hasVault(); }
    /// Completes once the secrets are in the values (at once when they are). Whatever sends
    /// a secret awaits it first.
    QCoro::Task<> secretsReady();
    /// For the settings page: finds out, once, whether a keyring answers when the start had
    /// no secret to ask it for (`keysInFile` then follows).
    Q_INVOKABLE void checkKeyring();

    /// The default of a documented key (invalid for keys without default).
    static QVariant defaultValue(const QString &key);
    /// Kind of a documented key; colours are StringLists.
    static std::optional<SettingsStore::Kind> kindOf(const QString &key);
    static bool isColourKey(const QString &key);

    /// Reads a colour setting: three decimal strings red, green, blue. Missing, shorter
    /// than three or non-decimal entries give `fallback`; only the first three are used;
    /// each component is taken modulo 256; the colour is opaque.
    static QColor readColour(const std::optional<QStringList> &stored, const QColor &fallback);
    /// The stored form of a colour.
    static QStringList colourToStrings(const QColor &colour);

    /// The in-memory value of a declared key (the type's empty value while unset).
    template <typename T> T get(SettingKey<T> key) const
    {
        return m_values.value(key.text()).template value<T>();
    }
    /// True when the key has a value (the greeting's keys may have none).
    template <typename T> bool isSet(SettingKey<T> key) const
    {
        return m_values.contains(key.text());
    }
    /// Changes the in-memory value; nothing is stored.
    template <typename T> void set(SettingKey<T> key, const T &value)
    {
        setValue(key.text(), QVariant::fromValue(value));
    }
    /// Takes the in-memory value away; a `store` then removes the stored one.
    template <typename T> void unset(SettingKey<T> key) { setValue(key.text(), QVariant()); }
    /// Persists the current in-memory value of `key` with its kind.
    template <typename T> QCoro::Task<bool> store(SettingKey<T> key) { return store(key.text()); }
    /// set then store.
    template <typename T> QCoro::Task<bool> setAndStore(SettingKey<T> key, const T &value)
    {
        return setAndStore(key.text(), QVariant::fromValue(value));
    }
    /// set then store, not awaited.
    template <typename T> void save(SettingKey<T> key, const T &value)
    {
        save(key.text(), QVariant::fromValue(value));
    }

    // The same by the key's text, for the views and for lists of keys.
    /// Current in-memory value of a key (a QColor for colour keys).
    QVariant value(const QString &key) const { return m_values.value(key); }
    /// Changes the in-memory value (an invalid one unsets it); nothing is stored.
    void setValue(const QString &key, const QVariant &value);
    /// Persists the current in-memory value of `key` with its kind; with no value the stored
    /// entry is removed.
    QCoro::Task<bool> store(const QString &key);
    /// setValue then store.
    QCoro::Task<bool> setAndStore(const QString &key, const QVariant &value);
    /// For QML: setValue then store, not awaited.
    Q_INVOKABLE void save(const QString &key, const QVariant &value);

    // Typed accessors of the in-memory values.
    bool applyNameReverse() const { return boolOf(Setting::ApplyNameReverse); }
    bool applyStudentFamilyName() const { return boolOf(Setting::ApplyStudentFamilyName); }
    QString studentNameLanguage() const { return stringOf(Setting::StudentNameLanguage); }
    bool applyLandscape() const { return boolOf(Setting::ApplyLandscape); }
    QString customFont() const { return stringOf(Setting::CustomFont); }
    int themeIndex() const { return int(intOf(Setting::ThemeIndex)); }
    int darkModeOption() const { return int(intOf(Setting::DarkModeOption)); }
    bool useM3Expressive() const { return boolOf(Setting::UseM3Expressive); }
    bool denpendTheme() const { return boolOf(Setting::DenpendTheme); }
    QColor customAppThemeColor() const { return colourOf(Setting::CustomAppThemeColor); }
    QColor chatBackGroundColor() const { return colourOf(Setting::ChatBackGroundColor); }
    double appFontSize() const { return doubleOf(Setting::AppFontSize); }
    double appDesktopSize() const { return doubleOf(Setting::AppDesktopSize); }
    double customWindowWidth() const { return doubleOf(Setting::CustomWindowWidth); }
    double customWindowHeight() const { return doubleOf(Setting::CustomWindowHeight); }
    bool autoSaveMessage() const { return boolOf(Setting::AutoSaveMessage); }
    bool newMessageNotice() const { return boolOf(Setting::NewMessageNotice); }
    double boxRadius() const { return doubleOf(Setting::BoxRadius); }
    double emojiSize() const { return doubleOf(Setting::EmojiSize); }
    QColor normalBoxColor() const { return colourOf(Setting::NormalBoxColor); }
    QColor senseiBoxColor() const { return colourOf(Setting::SenseiBoxColor); }
    QColor fontColor() const { return colourOf(Setting::FontColor); }
    QColor senseiFontColor() const { return colourOf(Setting::SenseiFontColor); }
    /// Invalid QVariant when unset, else the id as a number.
    QVariant customGreetStudent() const
    {
        return m_values.value(Setting::CustomGreetStudent.text());
    }
    /// Invalid QVariant when unset, else the text.
    QVariant customGreetContent() const
    {
        return m_values.value(Setting::CustomGreetContent.text());
    }
    QString aiProviderConfigs() const { return stringOf(Setting::AiProviderConfigs); }
    QString aiProviderKey() const { return stringOf(Setting::AiProviderKey); }
    QString accountToken() const { return stringOf(Setting::AccountToken); }
    QString accountUsername() const { return stringOf(Setting::AccountUsername); }
    QString accountEmail() const { return stringOf(Setting::AccountEmail); }
    /// A token, or one kept in the keyring and not read yet.
    bool loggedIn() const;
    bool autoBackup() const { return boolOf(Setting::AutoBackup); }
    qint64 lastAutoBackup() const { return intOf(Setting::LastAutoBackup); }
    QString deviceId() const { return stringOf(Setting::DeviceId); }
    QString deviceName() const { return stringOf(Setting::DeviceName); }
    /// Read from the store when used, not at start.
    QString celebrationCode() const;

    /// "linux · <operating system version>", or "linux" alone.
    static QString platformText();

    /// Makes a new device identifier: 16 lower-case hexadecimal digits from a
    /// cryptographically secure source.
    static QString newDeviceId();

Q_SIGNALS:
    /// Any value changed (one signal for all keeps bindings simple; values change rarely).
    void changed();
    /// `loadSecrets` has ended.
    void secretsLoadedChanged();

private:
    bool boolOf(SettingKey<bool> key) const { return get(key); }
    qint64 intOf(SettingKey<qint64> key) const { return get(key); }
    double doubleOf(SettingKey<double> key) const { return get(key); }
    QString stringOf(SettingKey<QString> key) const { return get(key); }
    QColor colourOf(SettingKey<QColor> key) const { return get(key); }
    /// True for a declared key; a fault otherwise.
    static bool knows(const QString &key);
    QVariant readStored(const QString &key) const;
    QCoro::Task<> fixDeviceIdentity();

    void fillSecrets(const QMap<QString, QString> &found);

    SettingsStore *m_store;
    QHash<QString, QVariant> m_values;
    SecretKeeper m_secrets;
    bool m_secretsLoaded = false;
    /// The token was set before the secrets were read (a login or logout): it is kept.
    bool m_tokenSetEarly = false;
};
