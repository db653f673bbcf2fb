#include "faultrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <memory>
#include <vector>

namespace FaultRun {

QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::Kill:
        return QStringLiteral("kill");
    case Mode::Enospc:
        return QStringLiteral("enospc");
    case Mode::EnospcOnce:
        return QStringLiteral("enospc-once");
    case Mode::Count:
        break;
    }
    return QStringLiteral("count");
}

QProcessEnvironment shimEnvironment(QProcessEnvironment env, Mode mode, int at,
    const QString &under, const QString &arm, const QString &reportFile)
{
    // A sanitized build names its runtime first (before the shim).
    env.insert(
        QStringLiteral("LD_PRELOAD"), QStringLiteral(WRENLET_PRELOAD_BEFORE WRENLET_FAULT_SHIM));
    env.insert(QStringLiteral("WRENLET_FAULT_MODE"), modeName(mode));
    env.insert(QStringLiteral("WRENLET_FAULT_AT"), QString::number(at));
    env.insert(QStringLiteral("WRENLET_FAULT_UNDER"), under);
    if (!arm.isEmpty())
        env.insert(QStringLiteral("WRENLET_FAULT_ARM"), arm);
    if (!reportFile.isEmpty())
        env.insert(QStringLiteral("WRENLET_FAULT_REPORT"), reportFile);
    return env;
}

Snapshot snapshot(const QString &root, const QStringList &ignore)
{
    QList<QRegularExpression> patterns;
    for (const QString &pattern : ignore)
        patterns << QRegularExpression(QRegularExpression::wildcardToRegularExpression(
            pattern, QRegularExpression::UnanchoredWildcardConversion));
    Snapshot files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        bool skip = false;
        for (const QRegularExpression &pattern : std::as_const(patterns))
            skip = skip || pattern.match(relative).hasMatch();
        if (skip)
            continue;
        QFile file(path);
        files.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

bool copyTree(const QString &from, const QString &to)
{
    QDir(to).removeRecursively();
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (info.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

bool parsesAsJson(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return true;
    QJsonParseError error;
    QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError;
}

QStringList compare(const Snapshot &left, const Snapshot &before, const Snapshot &after,
    const QStringList &leftovers)
{
    QStringList problems;
    QList<QRegularExpression> allowed;
    for (const QString &pattern : leftovers)
        allowed << QRegularExpression(QRegularExpression::wildcardToRegularExpression(
            pattern, QRegularExpression::UnanchoredWildcardConversion));
    QStringList names = left.keys() + before.keys() + after.keys();
    names.removeDuplicates();
    for (const QString &name : std::as_const(names)) {
        const bool inLeft = left.contains(name);
        const bool inBefore = before.contains(name);
        const bool inAfter = after.contains(name);
        if (!inBefore && !inAfter) {
            bool ok = false;
            for (const QRegularExpression &pattern : std::as_const(allowed))
                ok = ok || pattern.match(name).hasMatch();
            if (!ok)
                problems << name + QStringLiteral(": a file of neither version");
            continue;
        }
        if (!inLeft) {
            if (inBefore && inAfter)
                problems << name + QStringLiteral(": missing, but both versions have it");
            continue;
        }
        const QByteArray &bytes = left[name];
        if (!(inBefore && bytes == before[name]) && !(inAfter && bytes == after[name]))
            problems << name
                    + QStringLiteral(": neither the old nor the new version (%1 bytes)")
                          .arg(bytes.size());
        if (name.endsWith(QLatin1String(".json")) && !parsesAsJson(bytes))
            problems << name + QStringLiteral(": does not parse");
    }
    return problems;
}

QString Outcome::value(const QString &key) const
{
    const QByteArray prefix = key.toUtf8() + ": ";
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    return {};
}

Outcome runToEnd(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, int timeoutMs)
{
    Outcome outcome;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    outcome.started = process.waitForStarted();
    if (!outcome.started)
        return outcome;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    outcome.output = process.readAll();
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome.exitCode = process.exitCode();
    return outcome;
}

QList<Outcome> runAll(const QString &program, const QList<Job> &jobs, int parallel, int timeoutMs)
{
    QList<Outcome> outcomes(jobs.size());
    std::vector<std::unique_ptr<QProcess>> running(jobs.size());
    qsizetype next = 0;
    qsizetype done = 0;
    const auto finish = [&](qsizetype i) {
        QProcess &process = *running[i];
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
        }
        outcomes[i].output = process.readAll();
        outcomes[i].crashed = process.exitStatus() == QProcess::CrashExit;
        outcomes[i].exitCode = process.exitCode();
        running[i].reset();
        ++done;
    };
    while (done < jobs.size()) {
        while (next < jobs.size() && next - done < parallel) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(jobs[next].environment);
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->start(program, jobs[next].arguments);
            outcomes[next].started = process->waitForStarted();
            running[next] = std::move(process);
            ++next;
        }
        // The oldest child first: children started together end at about the same time.
        finish(done);
    }
    return outcomes;
}

} // namespace FaultRun
