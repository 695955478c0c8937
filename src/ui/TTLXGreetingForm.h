// The greeting splash: a borderless, partly see-through picture shown while the main window is
// built.
#pragma once

#include <QPixmap>
#include <QWidget>

class TTLXGreetingForm : public QWidget
{
    Q_OBJECT

public:
    explicit TTLXGreetingForm(QWidget* owner = nullptr);
    ~TTLXGreetingForm() override;

    /// Shows the splash and has it painted on the screen before returning, without running any
    /// of the program's own timers or handlers.
    void showAndPaint();

    /// The picture as shown: the resource picture with the key colour made transparent.
    const QPixmap& picture() const { return m_picture; }

    /// Pixels of exactly this colour are shown as holes, whatever their alpha.
    static constexpr QRgb TransparentColorValue = qRgb(255, 255, 250);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};

/// The splash while it exists, else null.
extern TTLXGreetingForm* TLXGreetingForm;
