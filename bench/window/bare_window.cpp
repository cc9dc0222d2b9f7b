// The yardstick: the least a Qt WebEngine window can do to show a page.
// Usage: bare_window URL
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1280, 858);
  view.load(QUrl(QString::fromLocal8Bit(argv[argc - 1])));
  view.show();
  return QApplication::exec();
}
