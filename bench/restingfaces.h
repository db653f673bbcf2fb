#pragma once

#include "ui/fonts.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

/// Lets the kernel drop the small UI face's files from its page cache, so the next start
/// reads them back from disk as any start after the first one does.
///
/// The build has only just written these files, and the kernel keeps freshly written data
/// in large page-cache blocks that it maps whole at the first touch: a start right after
/// the build then has both faces fully resident (about 3 MiB), a start on a machine where
/// the files were read back from disk only the pages around the glyphs it draws (about
/// 1.2 MiB). The memory figures are taken in the second state; bench_mainpage prints the
/// first one beside them.
inline void restSmallFaces()
{
    for (const QString &folder : Fonts::subsetFolders()) {
        const QFileInfoList faces = QDir(folder).entryInfoList({ QStringLiteral("*.otf") });
        for (const QFileInfo &face : faces) {
            const int fd = ::open(QFile::encodeName(face.filePath()).constData(), O_RDONLY);
            if (fd < 0)
                continue;
            ::fdatasync(fd); // dirty pages are not dropped
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}
