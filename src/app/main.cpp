// Until the windows exist, the executable only shows that the core links and starts.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavelin"));
    QTextStream(stdout) << "Tavelin: die Bedienoberfläche folgt; der Kern ist gebaut.\n";
    return 0;
}
