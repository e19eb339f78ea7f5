// A small dialog that invites the user, once, to rate Tevaro on its page in
// the desktop's software centre. The offer is first considered by
// offerRateApp, shown by a later call more than three days on, and never
// again once it has been shown. The window makes one and never starts it.
//   RateController rate;   // the program's settings and the system clock
//   rate.offerRateApp();
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QDialog;
class QPushButton;
class QSettings;
class QUrl;

// The program's page in the desktop's software centre. The id is lower case:
// a URL's host part is compared and kept in lower case.
inline constexpr char kRatePageAddress[] = "appstream://org.tevaro.tevaro";

class RateController : public QObject {
  Q_OBJECT

 public:
  // Seconds since 1 January 1970.
  using Clock = std::function<double()>;
  using UrlOpener = std::function<void(const QUrl&)>;

  // No settings: the program's QSettings. No clock: the system's.
  explicit RateController(QSettings* settings = nullptr, Clock clock = {}, QObject* parent = nullptr);
  ~RateController() override;

  // Replaces the desktop's opening of the page.
  void setUrlOpener(UrlOpener opener) { m_OpenUrl = std::move(opener); }
  QDialog* ratePanel() const { return m_pRatePanel.get(); }
  QPushButton* rateBtn() const { return m_pRateBtn; }

 public slots:
  // Runs the dialog modally when the offer is due; see the header comment.
  void offerRateApp();
  // Opens the page and ends the dialog.
  void rateApp();
  // Ends the dialog.
  void noThanks();

 private:
  void offerWindowWillClose();

  std::unique_ptr<QSettings> m_pOwnSettings;
  QSettings* m_pSettings;
  Clock m_Clock;
  UrlOpener m_OpenUrl;
  std::unique_ptr<QDialog> m_pRatePanel;
  QPushButton* m_pRateBtn = nullptr;  // owned by the panel
  bool m_bModal = false;
};
