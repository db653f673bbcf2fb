#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

/// Qt's own texts (the file dialogs, the standard buttons "打开" and "取消", the text
/// fields' menus) in the language of the desktop, from the catalogues Qt installs beside
/// itself (Debian: qt6-translations-l10n). The application's own texts are Chinese
/// whatever the language; these are the texts Qt draws for it.
namespace QtTranslations {

/// The catalogues loaded: Qt's base texts (dialogs, buttons) and those of Qt Quick.
QStringList catalogues();

/// Loads the catalogues for the first of `locale`'s languages that Qt has them for, from
/// `folder` ("" for the folder Qt was built with), and installs them into the running
/// application, which must exist and keeps them for its lifetime. Returns how many were
/// installed: none for a language Qt is written in (English) or has no catalogue for
/// ("C"), and none when the catalogues are not installed; Qt's texts then stay English.
int install(const QLocale &locale = QLocale::system(), const QString &folder = {});

} // namespace QtTranslations
