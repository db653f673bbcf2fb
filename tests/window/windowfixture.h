#pragma once

#include "windowdriver.h"

#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QString>

class FakeImageHost;
class FakeModelService;

/// What the drives of the real window share: a small catalogue, the settings that send
/// the model and the picture host to fakes, and the file chooser answered by clicks.
namespace WindowFixture {

/// Writes the catalogue cache into the data folder of `app` (before its start).
bool seedCatalogue(AppDriver &app, const FakeImageHost &host);
/// Settings entries: a custom provider at `service`, pictures from `host`.
QJsonObject serviceSettings(const FakeModelService &service, const FakeImageHost &host);

/// A small PNG picture of one colour.
QByteArray picture(const QColor &colour, int size = 24);
/// Writes `bytes` to `path`, creating folders.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

/// Answers an open file chooser as a person does: clicks the file `name` in the folder
/// the chooser shows, then its open button. False when no chooser or no such file shows.
bool chooseFile(AppDriver &app, const QString &name);
/// Answers an open folder chooser: selects the sub-folder `name` of the folder it shows
/// and chooses it.
bool chooseFolder(AppDriver &app, const QString &name);

/// Makes the row of chat `uid` visible (opening the first group when it is folded).
bool showChat(AppDriver &app, const QString &uid);

/// Waits until the main page shows and its slide-in has ended.
bool mainPageReady(AppDriver &app, int timeoutMs = 20000);

} // namespace WindowFixture
