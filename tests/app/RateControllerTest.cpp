// The rate offer: first considered, shown once more than three days later,
// ended once by either button or by closing, never shown again.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/RateController.h"
#include "tests/support/TestSupport.h"

namespace {

class RateOffer : public ::testing::Test {
 protected:
  // The settings live in an INI file inside a scratch directory. The clock is a lambda returning
  // `now`, so each test moves time by assigning to it.
  RateOffer()
      : settings(QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat),
        rate(&settings, [this] { return now; }) {
    // The opener only records each URL, so no test opens anything.
    rate.setUrlOpener([this](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    // Counts each time the panel finishes, however it was ended.
    QObject::connect(rate.ratePanel(), &QDialog::finished, [this] { ++ended; });
  }

  // Calls offerRateApp; `dismiss` ends the dialog from inside its modal run.
  // Answers whether the dialog was shown.
  bool Offer(const std::function<void()>& dismiss = {}) {
    bool shown = false;
    // The zero-delay single-shot timer fires inside the modal run of offerRateApp and records
    // whether the panel is visible. When nothing is shown, stop() keeps the timer from firing
    // later.
    QTimer inside;
    inside.setSingleShot(true);
    QObject::connect(&inside, &QTimer::timeout, [&] {
      shown = rate.ratePanel()->isVisible();
      if (dismiss)
        dismiss();
      else
        rate.noThanks();
    });
    inside.start(0);
    rate.offerRateApp();
    inside.stop();
    return shown;
  }

  // What the settings file holds, read afresh.
  QVariant Stored(const char* key) {
    // A second QSettings on the same file, so the check reads the file rather than the fixture's
    // settings object.
    QSettings file(QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat);
    return file.value(QString::fromLatin1(key));
  }

  testsupport::ScratchDir dir;
  QSettings settings;
  double now = 1.7e9;
  RateController rate;
  std::vector<std::string> opened;
  int ended = 0;
};

}  // namespace

TEST_F(RateOffer, ShownOnlyAfterMoreThanThreeDays) {
  EXPECT_FALSE(Offer());
  EXPECT_EQ(Stored("FSD").toDouble(), 1.7e9);
  EXPECT_FALSE(Stored("ASO").toBool());
  // 259200 s is exactly three days, which is not yet enough; one second more makes the offer show.
  now += 259200;
  EXPECT_FALSE(Offer());
  EXPECT_EQ(Stored("FSD").toDouble(), 1.7e9);  // the first time stays
  now += 1;
  EXPECT_TRUE(Offer());
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(Stored("ASO").toBool());
  // Once ASO is stored the offer never shows again, even 1e7 seconds later, and no URL was opened.
  now += 1e7;
  EXPECT_FALSE(Offer());
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(opened.empty());
}

TEST_F(RateOffer, EveryWayOfEndingCountsAsShown) {
  struct Case {
    const char* what;
    std::function<void(RateController&)> end;
    size_t opens;
  } cases[] = {
      {"rate", [](RateController& r) { r.rateBtn()->click(); }, 1},
      {"no thanks", [](RateController& r) { r.ratePanel()->findChild<QPushButton*>("noThanksBtn")->click(); }, 0},
      {"closing", [](RateController& r) { r.ratePanel()->close(); }, 0},
  };
  for (const Case& c : cases) {
    // Each case starts from empty settings and the starting clock. Its first Offer stores the
    // first time, and 259201 s later the panel shows.
    settings.clear();
    opened.clear();
    ended = 0;
    now = 1.7e9;
    Offer();
    now += 259201;
    EXPECT_TRUE(Offer([&] { c.end(rate); })) << c.what;
    EXPECT_EQ(ended, 1) << c.what;
    EXPECT_FALSE(rate.ratePanel()->isVisible()) << c.what;
    EXPECT_TRUE(Stored("ASO").toBool()) << c.what;
    // Only the rate button opens the URL, exactly once.
    EXPECT_EQ(opened, std::vector<std::string>(c.opens, "appstream://org.tevaro.tevaro")) << c.what;
    now += 259201;
    EXPECT_FALSE(Offer()) << c.what;
    EXPECT_EQ(ended, 1) << c.what;
  }
}

TEST_F(RateOffer, RateButtonIsTheDefault) {
  EXPECT_TRUE(rate.rateBtn()->isDefault());
  EXPECT_EQ(rate.rateBtn()->window(), rate.ratePanel());
}
