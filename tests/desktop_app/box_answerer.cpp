// Preloaded into the real program by the installed-tree test. Presses the default button of every message
// box as a user would, and reports on stderr each box answered and every other window that shows.

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

class WindowWatcher : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget != nullptr && widget->isWindow() &&
                widget->objectName() != QLatin1String("messageBox")) {
                std::fprintf(stderr, "box_answerer: window shown: %s\n", qPrintable(widget->objectName()));
            }
        }
        return false;
    }
};

void answer_open_box() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->objectName() != QLatin1String("messageBox")) {
        return;
    }
    std::fprintf(stderr, "box_answerer: answered: %s\n", qPrintable(box->text()));
    if (QAbstractButton* button = box->defaultButton()) {
        button->click();
    } else {
        box->accept();
    }
}

void start_answering() {
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new WindowWatcher(application));
    auto* timer = new QTimer(application);
    QObject::connect(timer, &QTimer::timeout, &answer_open_box);
    timer->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_answering)
