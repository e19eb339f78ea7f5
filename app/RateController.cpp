/*
 * Decides from two settings values and a clock that can be replaced whether the rating dialog is
 * due. The first call records the time. A later call past the wait runs the dialog modally and
 * records that it was shown. The rate button, the no-thanks button and closing the panel all end
 * in noThanks, which ends the modal run once through m_bModal.
 */
#include "app/RateController.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include "app/EventHook.h"
#include "ui_RateController.h"

namespace {

const QString kFirstSeenKey = QStringLiteral("FSD");
const QString kShownKey = QStringLiteral("ASO");
// Three days; exactly three are not enough.
constexpr double kWaitSeconds = 259200;

}  // namespace

RateController::RateController(QSettings* settings, Clock clock, QObject* parent)
    : QObject(parent),
      m_pOwnSettings(settings ? nullptr : new QSettings()),
      m_pSettings(settings ? settings : m_pOwnSettings.get()),
      m_Clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; })),
      m_OpenUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      m_pRatePanel(new QDialog()) {
  Ui::RateController ui;
  ui.setupUi(m_pRatePanel.get());
  m_pRateBtn = ui.rateBtn;
  m_pRateBtn->setDefault(true);
  connect(ui.rateBtn, &QPushButton::clicked, this, &RateController::rateApp);
  connect(ui.noThanksBtn, &QPushButton::clicked, this, &RateController::noThanks);
  OnEvent(m_pRatePanel.get(), QEvent::Close, [this](QEvent*) { offerWindowWillClose(); });
}

RateController::~RateController() = default;

void RateController::offerRateApp() {
  if (!m_pSettings || m_pSettings->value(kShownKey, false).toBool()) return;
  const double now = m_Clock();
  const double first = m_pSettings->value(kFirstSeenKey, 0.0).toDouble();
  // Nothing recorded yet: the time is stored now and the wait counts from this call.
  if (first == 0) {
    m_pSettings->setValue(kFirstSeenKey, now);
    m_pSettings->sync();
    return;
  }
  // Strictly greater: first 1000 and now 260200 is exactly 259200 s, so the dialog still waits.
  if (now - first > kWaitSeconds) {
    m_bModal = true;
    m_pRatePanel->setWindowModality(Qt::ApplicationModal);
    m_pRatePanel->exec();
    // Cleared after exec, which may have ended without noThanks, so a later noThanks only hides.
    m_bModal = false;
    // However it ended, the offer has been made.
    m_pSettings->setValue(kShownKey, true);
    m_pSettings->sync();
  }
}

void RateController::rateApp() {
  m_OpenUrl(QUrl(QString::fromLatin1(kRatePageAddress)));
  m_pRateBtn->setDefault(true);
  noThanks();
}

void RateController::noThanks() {
  // The run ends once, whichever of the buttons and the closing comes first.
  if (m_bModal) {
    m_bModal = false;
    m_pRatePanel->done(QDialog::Rejected);
  }
  m_pRatePanel->hide();
}

void RateController::offerWindowWillClose() { noThanks(); }
