// Test helper: the MIME type the shared database of this process's XDG data folders gives a file
// name, and whether it inherits application/json.
//
//   mime_type_of <file name>     prints "<type name> <inherits json: 0|1>"

#include <QCoreApplication>
#include <QMimeDatabase>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromLocal8Bit(argv[1]), QMimeDatabase::MatchExtension);
    std::printf("%s %d\n", type.name().toUtf8().constData(), type.inherits(QStringLiteral("application/json")) ? 1 : 0);
    return 0;
}
