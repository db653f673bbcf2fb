/*
 * Builds an isolated student catalogue and loader for a test and supplies JSON records to feed
 * them. The data folder is temporary, the loader's date is fixed and the user's answers are
 * scripted, so a result does not hang on the clock or on saved settings. Toasts and requests
 * raised on the way end up in plain lists that a test can compare afterwards.
 */
#pragma once

#include "base/interaction.h"
#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/serviceaddresses.h"
#include "storage/settingsstore.h"
#include "students/catalogueloader.h"
#include "students/studentcatalogue.h"
#include "support/testhome.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QStringList>
#include <QVariantMap>

#include <functional>

/// One temporary data folder with the catalogue's collaborators, and a UI that records
/// every toast and request and answers requests through `answer` (no answer: dismissed).
struct Fixture {
    // Declaration order matters: members are constructed from top to bottom, and later ones take
    // paths, pointers or references from earlier ones. With `loader` above `catalogue`, for
    // example, the loader would be handed an object not yet constructed.
    TestHome home;
    DataPaths paths = home.dataPaths();
    ServiceAddresses services = ServiceAddresses::defaults();
    Interaction ui;
    SafeWriter writer;
    SettingsStore store { home.settingsFile() };
    AppSettings settings { &store };
    StudentCatalogue catalogue { paths, &settings, &services };
    CatalogueLoader loader { catalogue, paths, ui, services };
    QStringList toasts;
    QList<QPair<QString, QVariantMap>> requests;
    std::function<QVariant(const QString &, const QVariantMap &)> answer;

    Fixture()
    {
        store.load();
        for (const QString &folder : DataPaths::fixedFolders())
            QDir().mkpath(paths.folder(folder));
        QObject::connect(
            &ui, &Interaction::toastRequested, [this](const QString &t) { toasts.append(t); });
        // `answer` is looked up at each request, so a test can set or change it after
        // construction. The request is recorded first and therefore also appears when nothing
        // answers it.
        ui.setResponder([this](const QString &kind, const QVariantMap &params) {
            requests.append({ kind, params });
            return answer ? answer(kind, params) : QVariant();
        });
        loader.setToday([] { return QDate(2024, 6, 1); });
    }
};

/// A catalogue-form student object for tests.
inline QJsonObject studentJson(qint64 id, const QString &given = QStringLiteral("学生"),
    int release = 0, const QString &month = QStringLiteral("1"),
    const QString &day = QStringLiteral("1"))
{
    // With id 200 the record gets kivoId 10200 and a picture named 200.png, so both stay distinct
    // as long as the ids do.
    return QJsonObject {
        { "id", id },
        { "kivoId", id + 10000 },
        { "skinList", QJsonArray() },
        { "familyName", QJsonObject { { "nm", "测试" }, { "cn", "测试" } } },
        { "givenName", QJsonObject { { "nm", given }, { "cn", given } } },
        { "avatar", QStringLiteral("//static.example.test/%1.png").arg(id) },
        { "introduction", "" },
        { "mosign", QJsonArray() },
        { "birthday", QJsonObject { { "month", month }, { "day", day } } },
        { "release", release },
        { "school", 1 },
        { "weaponType", "AR" },
        { "characterData", QJsonObject() },
        { "gallery",
            QJsonArray { QJsonObject {
                { "title", "初始立绘差分" }, { "images", QJsonArray { "//a/x_spr_00.png" } } } } },
    };
}

/// `count` students with ids from `firstId` as a JSON array.
inline QJsonArray studentArray(int count, qint64 firstId = 200)
{
    QJsonArray array;
    // Names with i = 0, 7, 14 and so on get a flower: 学生🌸0, then 学生1. The flower is four bytes in
    // UTF-8 but two QString units, so byte and character counts of the text differ.
    for (int i = 0; i < count; ++i)
        array.append(
            studentJson(firstId + i, QStringLiteral("学生%1%2").arg(i % 7 ? "" : "🌸").arg(i)));
    return array;
}

inline QByteArray compactJson(const QJsonArray &array)
{
    // QJsonObject keeps its keys sorted, so the text does not follow the key order written in
    // studentJson.
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}
