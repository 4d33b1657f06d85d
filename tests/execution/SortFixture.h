#pragma once

// Small fixtures for the sort tests: photo files with deterministic content and the PhotoItem the
// scanner would have made for them.

#include "support/StoredJson.h"
#include "execution/ResumableSortExecutor.h"
#include "platform/Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <random>

namespace tavelin::test {

// Content that differs per seed and does not compress.
inline QByteArray photoBytes(qint64 size, int seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    std::mt19937_64 generator(quint64(seed) * 0x9E3779B97F4A7C15ull + 1);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint64 word = generator();
        std::memcpy(data.data() + i, &word, 8);
    }
    for (; i < size; ++i)
        data[i] = char(generator());
    return data;
}

// The photo as the scanner reports it: recorded size and modification date of the file on disk.
inline PhotoItem photoAt(const QString& root, const QString& relativePath, std::optional<PhotoDecision> decision)
{
    PhotoItem item;
    item.sourceURL = QDir::cleanPath(root + QLatin1Char('/') + relativePath);
    item.relativePath = relativePath;
    item.decision = decision;
    item.formatGroup = PhotoFormat::classify(relativePath);
    QFileInfo info(item.sourceURL);
    item.fileSize = info.exists() ? info.size() : 0;
    struct stat st {};
    if (::stat(QFile::encodeName(item.sourceURL).constData(), &st) == 0) {
        // Whole seconds, as the session stores dates; the file gets exactly that time.
        struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(item.sourceURL).constData(), times, 0);
        item.modificationDate = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
    }
    item.captureDate = item.modificationDate;
    return item;
}

inline PhotoItem writePhoto(const ScratchDir& dir, const QString& relativePath, std::optional<PhotoDecision> decision,
                            const QByteArray& content)
{
    dir.write(QStringLiteral("src/") + relativePath, content);
    return photoAt(dir.file(QStringLiteral("src")), relativePath, decision);
}

inline SortOptions optionsFor(const QString& destinationRoot, SortOperationMode mode = SortOperationMode::safeCopy,
                              VerificationMode verification = VerificationMode::fileSize)
{
    SortOptions options;
    options.destinationRoot = destinationRoot;
    options.groupByDate = false;
    options.operationMode = mode;
    options.verificationMode = verification;
    return options;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below folder (relative paths, sorted), hidden ones included.
inline QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDir root(folder);
    std::function<void(const QString&)> walk = [&](const QString& relative) {
        QDir dir(root.filePath(relative));
        for (const QFileInfo& info :
             dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
            const QString child = relative.isEmpty() ? info.fileName() : relative + QLatin1Char('/') + info.fileName();
            if (info.isDir() && !info.isSymLink())
                walk(child);
            else
                files.append(child);
        }
    };
    walk(QString());
    files.sort();
    return files;
}

// A run of tests/tools/sort_run_driver: one sort in a process of its own, which a test can have
// killed at a named point, or stop when it does not end within timeoutMs.
struct DriverRun {
    bool killed = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

inline DriverRun runDriver(const QString& job, const QString& records, const QString& point = {}, int n = 0,
                           int timeoutMs = 60000)
{
    QProcess process;
    QStringList arguments{job, records};
    if (!point.isEmpty())
        arguments << point << QString::number(n);
    process.start(testToolPath(QStringLiteral("sort_run_driver")), arguments);
    DriverRun run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        ADD_FAILURE() << "never came: the sort driver's end";
        process.kill();
        EXPECT_TRUE(process.waitForFinished(60000)) << "never came: the end of the killed sort driver";
    }
    run.killed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput() + process.readAllStandardError();
    return run;
}

// The driver's job file: the photos and the options of one run.
inline QString writeJob(const ScratchDir& work, const QList<PhotoItem>& photos, const SortOptions& options)
{
    std::string text;
    JsonWriter json(text);
    json.beginObject();
    json.key("items");
    json.beginArray();
    for (const PhotoItem& item : photos)
        item.write(json);
    json.endArray();
    json.key("options");
    options.write(json);
    json.endObject();
    return work.write(QStringLiteral("job.json"), QByteArray(text.data(), qsizetype(text.size())));
}

}  // namespace tavelin::test
