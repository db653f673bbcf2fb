#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/// Helpers of the fault-injection tests: the preloaded shim's settings, folder snapshots
/// and the comparison of what a crash left with the two versions of a save.
namespace FaultRun {

/// What to inject; Count only numbers the steps. Enospc fails every write from the Nth on,
/// EnospcOnce only the Nth.
enum class Mode { Count, Kill, Enospc, EnospcOnce };

QString modeName(Mode mode);

/// The environment that preloads the shim into a child: inject `mode` at step `at`,
/// counting only files below `under`; `arm` as WRENLET_FAULT_ARM ("call" or a path part).
QProcessEnvironment shimEnvironment(QProcessEnvironment base, Mode mode, int at,
    const QString &under, const QString &arm, const QString &reportFile = {});

/// Every file below `root` (relative path → bytes), leaving out the paths that match one
/// of `ignore` (wildcards as in QRegularExpression::wildcardToRegularExpression).
using Snapshot = QMap<QString, QByteArray>;
Snapshot snapshot(const QString &root, const QStringList &ignore = {});

/// Replaces `to` with a copy of `from` (files and folders; permissions kept).
bool copyTree(const QString &from, const QString &to);

/// Compares what is left after a fault with the state before and after the save. Every file
/// must be byte for byte its old or its new version (or missing where one of them is
/// missing); a file of neither kind is allowed only when its name matches `leftovers`
/// (the temporary files a writer may leave behind). Every ".json" file must parse.
/// Returns the problems, one per file (empty when none).
QStringList compare(const Snapshot &left, const Snapshot &before, const Snapshot &after,
    const QStringList &leftovers);

/// True when `bytes` is a JSON document (an empty text counts as "{}", as the stores read it).
bool parsesAsJson(const QByteArray &bytes);

/// Runs `program` to its end (at most `timeoutMs`); the output of both channels.
struct Outcome {
    bool started = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray output;
    /// The value of the first "<key>: " line of the output.
    QString value(const QString &key) const;
};
Outcome runToEnd(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, int timeoutMs = 60000);

/// One child to run: its arguments and environment (the program is the same for all).
struct Job {
    QStringList arguments;
    QProcessEnvironment environment;
};
/// Runs `jobs` of `program`, up to `parallel` at a time (they mostly wait on timers and
/// disks, so a few at once cost little); their outcomes in the order of `jobs`.
QList<Outcome> runAll(
    const QString &program, const QList<Job> &jobs, int parallel = 8, int timeoutMs = 60000);

} // namespace FaultRun
