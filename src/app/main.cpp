// Until the windows exist, the executable only shows that the core links and starts.
#include "photo/PhotoLibraries.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    // Before any thread exists: it sets an environment variable the JPEG decoder reads.
    tavelin::PhotoLibraries::initialize();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavelin"));
    QTextStream(stdout) << "Tavelin: die Bedienoberfläche folgt; der Kern ist gebaut.\n";
    return 0;
}
