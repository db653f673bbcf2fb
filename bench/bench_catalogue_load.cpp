// Start-up catalogue load of a large cache against parsing the same file with
// QJsonDocument alone. Both read the file from disk; the baseline's document is released
// after its clock stops, while the load releases its own temporaries inside the
// measurement (the records keep sharing most of the parsed data). Target: at most 1.5 ×.

#include "base/interaction.h"
#include "base/log.h"
#include "figure.h"
#include "storage/datapaths.h"
#include "storage/serviceaddresses.h"
#include "students/catalogueloader.h"
#include "students/studentcatalogue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

QJsonObject student(int i)
{
    const QString slug = QStringLiteral("student_%1").arg(i);
    const QString base = "//static.kivo.wiki/images/students/" + slug + "/gallery/" + slug;
    QJsonArray gallery;
    const QStringList groups { "初始立绘差分", "战损差分", "泳装·初始立绘差分", "私服·初始立绘差分",
        "新春·初始立绘差分", "角色图像" };
    for (const QString &title : groups) {
        QJsonArray images;
        for (int e = 0; e < 24; ++e)
            images.append(base
                + QStringLiteral("_%1_spr_%2.png")
                      .arg(title.size())
                      .arg(e, 2, 10, QLatin1Char('0')));
        images.append(base + "_idle.png");
        gallery.append(QJsonObject { { "title", title }, { "images", images } });
    }
    QJsonArray skins;
    for (int s = 0; s < 4; ++s)
        skins.append(QJsonObject { { "kivoId", 30000 + i * 4 + s },
            { "avatar",
                "//static.kivo.wiki/images/students/" + slug
                    + QStringLiteral("_%1/avatar.png").arg(s) },
            { "skin", s ? "泳装" : "" }, { "skin_cn", s ? "泳装" : "" } });
    const QJsonObject names { { "nm", "白鸟" }, { "cn", "白鸟" }, { "en", "Shiratori" },
        { "kr", "시라토리" }, { "jp", "シラトリ" }, { "tw", "白鳥" } };
    return QJsonObject {
        { "id", 100 + i },
        { "kivoId", 10000 + i },
        { "skinList", skins },
        { "familyName", names },
        { "givenName", names },
        { "avatar", "//static.kivo.wiki/images/students/" + slug + "/avatar.png" },
        { "introduction",
            QString("星穹学园二年级学生，天文部成员。能在三秒内拆装自己的枪械。").repeated(3) },
        { "mosign", QJsonArray { "今天也要加油！" } },
        { "birthday",
            QJsonObject { { "month", QString::number(i % 12 + 1) },
                { "day", QString::number(i % 28 + 1) } } },
        { "release", i % 7 ? 0 : 4 },
        { "school", i % 9 },
        { "weaponType", "SMG" },
        { "characterData",
            QJsonObject { { "bullet", 1 }, { "defence", 2 }, { "rarity", 3 }, { "type", "Striker" },
                { "position", "Middle" }, { "jobtitle", "Dealer" } } },
        { "gallery", gallery },
    };
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double fastest(const QList<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const DataPaths paths(dir.path() + "/.wrenlet-ai");
    const ServiceAddresses services = ServiceAddresses::defaults();

    QJsonArray elements;
    for (int i = 0; i < 400; ++i)
        elements.append(student(i));
    if (!CatalogueLoader::writeCache(elements, paths.catalogueCacheFile()).valueOr(false)) {
        std::fprintf(stderr, "cannot write the cache\n");
        return 1;
    }
    const qint64 bytes = QFileInfo(paths.catalogueCacheFile()).size();
    Log::setSink([](const QString &) {});

    const int rounds = 41;
    QList<double> load;
    QList<double> parse;
    int loaded = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            QElapsedTimer t;
            t.start();
            QFile file(paths.catalogueCacheFile());
            file.open(QIODevice::ReadOnly);
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            parse.append(t.nsecsElapsed() / 1e6);
            if (doc.array().size() != 400)
                return 1;
        }
        {
            Interaction ui;
            StudentCatalogue catalogue(paths, nullptr, &services);
            CatalogueLoader loader(catalogue, paths, ui, services);
            QElapsedTimer t;
            t.start();
            loader.loadCache();
            load.append(t.nsecsElapsed() / 1e6);
            loaded = int(catalogue.mainCatalogue().size());
        }
    }
    if (loaded != 400 || !QFile::exists(paths.catalogueCacheFile())) {
        std::fprintf(stderr, "the cache was not trusted\n");
        return 1;
    }
    // The median is the usual figure; on a busy machine the fastest round shows the work
    // itself with the least interference from other processes.
    std::printf(
        "catalogue cache: 400 students, %.1f MB, %d rounds each\n", bytes / 1048576.0, rounds);
    std::printf("%-34s %10s %10s\n", "", "median ms", "fastest ms");
    std::printf(
        "%-34s %10.2f %10.2f\n", "QJsonDocument parse (baseline)", median(parse), fastest(parse));
    std::printf("%-34s %10.2f %10.2f\n", "start-up cache load", median(load), fastest(load));
    std::printf("%-34s %10.2f %10.2f   (target <= 1.50)\n", "ratio", median(load) / median(parse),
        fastest(load) / fastest(parse));
    reportFigure(
        "catalogue cache load / QJsonDocument parse", median(load) / median(parse), "<=", 1.5);
    return 0;
}
