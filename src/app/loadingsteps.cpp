#include "app/loadingsteps.h"

#include "app/appcontext.h"
#include "storage/storefiles.h"

#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace {

QString notA(const QString &kind)
{
    return QStringLiteral("文件内容不是") + kind;
}

/// Reads a store file that may be missing; `missing` is set when it does not exist.
QString readStore(const QString &path, QJsonValue *value, bool *missing)
{
    *missing = !QFile::exists(path);
    if (*missing)
        return {};
    QByteArray bytes;
    QString error;
    if (!StoreFiles::readFile(path, &bytes, &error))
        return error;
    const StoreFiles::Decoded decoded = StoreFiles::decodeStoreText(bytes);
    if (!decoded.ok())
        return decoded.error;
    *value = decoded.value;
    return {};
}

// Stand-in until the catalogue's own start-up load is part of the build: the versioned
// cache when present, and the anonymous student.
QCoro::Task<QString> loadCatalogueStandIn(AppContext *context)
{
    StudentCatalogue &catalogue = context->catalogue();
    QFile version(context->paths().catalogueCacheVersionFile());
    if (version.open(QIODevice::ReadOnly) && version.readAll().trimmed() == "3") {
        QJsonValue value;
        bool missing = false;
        if (readStore(context->paths().catalogueCacheFile(), &value, &missing).isEmpty()) {
            StudentMap main;
            const QJsonArray array = value.toArray();
            for (const QJsonValue &element : array) {
                EStudent student;
                if (element.isObject() && EStudent::fromJson(element.toObject(), &student))
                    main.insert(student);
            }
            catalogue.mainCatalogueForLoading() = main;
        }
    }
    if (!catalogue.mainCatalogue().contains(StudentIds::Anonymous))
        catalogue.mainCatalogueForLoading().insert(catalogue.anonymousStudent());
    co_return QString();
}

QCoro::Task<QString> loadChatList(AppContext *context)
{
    QString error;
    if (!context->chatList().loadChatList(&error))
        co_return error.isEmpty() ? QStringLiteral("未知错误") : error;
    co_return QString();
}

// Stand-ins until the custom-student store is part of the build.
QCoro::Task<QString> loadCustomStudentsStandIn(AppContext *context)
{
    QJsonValue value;
    bool missing = false;
    const QString error = readStore(
        context->paths().storePath(DataNames::Users, DataNames::DiyJson), &value, &missing);
    if (!error.isEmpty() || missing)
        co_return error;
    if (!value.isArray())
        co_return notA(QStringLiteral("列表"));
    StudentMap &custom = context->catalogue().customStudentsForEditing();
    for (const QJsonValue &element : value.toArray()) {
        EStudent student;
        QString readError;
        if (!element.isObject() || !EStudent::fromJson(element.toObject(), &student, &readError))
            co_return readError.isEmpty() ? notA(QStringLiteral("对象")) : readError;
        custom.insert(student);
    }
    co_return QString();
}

QCoro::Task<QString> loadNicknamesStandIn(AppContext *context)
{
    QJsonValue value;
    bool missing = false;
    const QString error = readStore(
        context->paths().storePath(DataNames::Users, DataNames::NickNameJson), &value, &missing);
    if (!error.isEmpty() || missing)
        co_return error;
    if (!value.isObject())
        co_return notA(QStringLiteral("对象"));
    context->catalogue().setNicknames(QCborMap::fromJsonObject(value.toObject()));
    co_return QString();
}

QCoro::Task<QString> loadUsualStudentsStandIn(AppContext *context)
{
    QJsonValue value;
    bool missing = false;
    const QString error = readStore(
        context->paths().storePath(DataNames::Users, DataNames::UsuallyJson), &value, &missing);
    QStringList list;
    if (error.isEmpty() && value.isArray())
        for (const QJsonValue &element : value.toArray())
            list << element.toString();
    context->catalogue().setUsualStudents(list);
    co_return QString();
}

} // namespace

LoadingSteps defaultLoadingSteps(AppContext &context)
{
    AppContext *c = &context;
    LoadingSteps steps;
    steps.loadCatalogue = [c] { return loadCatalogueStandIn(c); };
    steps.userFiles = {
        { QStringLiteral("本地聊天记录"), [c] { return loadChatList(c); } },
        { QStringLiteral("自定义学生"), [c] { return loadCustomStudentsStandIn(c); } },
        { QStringLiteral("学生备注"), [c] { return loadNicknamesStandIn(c); } },
        { QStringLiteral("常用学生"), [c] { return loadUsualStudentsStandIn(c); } },
    };
    // The automatic cloud backup belongs to the account features, which this build does
    // not have yet: its hook stays empty (it will wait 5 s and back up only when due).
    steps.startAutomaticBackup = [] {};
    return steps;
}

void connectShell(AppContext &context)
{
    AppContext *c = &context;
    context.shell().setLoadingSteps(defaultLoadingSteps(context));
    // The close button and the tool row's save button save the open conversation.
    context.shell().setBeforeClose([c] { return c->conversation().saveConversationWithNotice(); });
    context.shell().setTool(
        QStringLiteral("saveConversation"), [c] { c->conversation().saveWithNotice(); });
}
