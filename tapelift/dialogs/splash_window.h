#pragma once
// The splash picture shown while the main window comes up. It destroys itself when its display time is
// over, so it is always made with new.

#include <QWidget>

class QSvgRenderer;

class CSplashWnd : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kDefaultDisplayMs = 3000;
    static constexpr int kSize = 400;

    explicit CSplashWnd(int display_ms = kDefaultDisplayMs, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QSvgRenderer* picture_ = nullptr;
};
