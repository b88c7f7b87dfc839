/*
 * Drives OnboardingView over the OnboardingFlowTest fixture and reads the card back as its texts
 * and HeaderButtons in build order. It covers each step's copy and buttons, the calendar
 * permission states, the block step's tab and celebration, and client detection and guide links.
 * It also covers buttons keeping their places after Copied, and finishing the tour. press clicks
 * and then settles, so the flow's reaction shows before the next check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QImage>
#include <QUrl>

#include "OnboardingFixture.h"
#include "Orvane/onboarding/OnboardingCard.h"
#include "Orvane/day/Preferences.h"
#include "Orvane/views/Theme.h"
#include "OrvaneCore/services/Connector.h"
#include "ViewPixels.h"

namespace orvane {
namespace {

using test::OnboardingFlowTest;
using test::write;
using Step = OnboardingStep;
using Style = HeaderButton::Style;
using Client = Connector::Client;

// A button as the tests see it, its text and its style; PrintTo makes failures print text/style.
struct Button {
  std::string text;
  Style style;
  bool operator==(const Button&) const = default;
};

void PrintTo(const Button& b, std::ostream* os) {
  *os << b.text << "/" << int(b.style);
}

class OnboardingCardTest : public OnboardingFlowTest {
 protected:
  std::unique_ptr<OnboardingView> view;

  // The view is built on the fixture's flow and model, so it is released before the fixture tears
  // them down.
  void TearDown() override {
    view.reset();
    OnboardingFlowTest::TearDown();
  }
  // The view goes before the flow and the model it shows.
  void start(Date now, std::optional<std::string> nodePath = test::node) {
    view.reset();
    OnboardingFlowTest::start(now, std::move(nodePath));
  }
  void show() {
    // A fresh view per call, settled, so tests read the card after the fixture's pending work.
    view = std::make_unique<OnboardingView>(*flow, *model, false);
    settle();
  }
  // The card's widgets of one type, in the order they were built. (These types have no meta
  // object of their own, so findChildren<T*> cannot tell them apart.)
  template <class T>
  std::vector<T*> all() const {
    std::vector<T*> out;
    // dynamic_cast also matches subclasses of T.
    for (QWidget* w : view->content()->findChildren<QWidget*>())
      if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
    return out;
  }
  // Every text of the card, in the order it was built.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (QWidget* w : view->content()->findChildren<QWidget*>()) {
      if (auto* t = dynamic_cast<CardText*>(w)) out.push_back(t->text().toStdString());
      if (auto* s = dynamic_cast<StatusLine*>(w)) out.push_back(s->text().toStdString());
      if (auto* b = dynamic_cast<ConnectedBadge*>(w)) out.push_back(b->text().toStdString());
    }
    return out;
  }
  std::vector<Button> buttons() const {
    std::vector<Button> out;
    for (HeaderButton* b : all<HeaderButton>()) out.push_back({b->text().toStdString(), b->style()});
    return out;
  }
  // Clicks the first button with exactly this text; a missing one is a non-fatal failure, and the
  // test carries on.
  void press(const std::string& text) {
    for (HeaderButton* b : all<HeaderButton>())
      if (b->text().toStdString() == text) {
        b->click();
        settle();
        return;
      }
    ADD_FAILURE() << "no button " << text;
  }
};

// Without calendar access the welcome copy mentions the sample; with access granted its last line
// changes. The card is 440 wide, with the content inset 20 on the left and 20 below.
TEST_F(OnboardingCardTest, WelcomeWithAndWithoutTheSampleDay) {
  store.setAccess(Access::asking);
  start(at(9, 0));
  show();
  EXPECT_EQ(texts(),
            (std::vector<std::string>{
                "Welcome to Vantor", "Always know what's next.",
                "The line above is your day, shown here with a sample. Bring in your calendar and make "
                "your first block."}));
  EXPECT_EQ(buttons(), (std::vector<Button>{{"Get started", Style::primary}}));
  EXPECT_EQ(view->width(), 440);
  EXPECT_EQ(view->content()->geometry().left(), 20);
  EXPECT_EQ(view->height(), view->content()->geometry().bottom() + 1 + 20);

  press("Get started");
  EXPECT_EQ(flow->step(), Step::calendar);
  EXPECT_EQ(buttons(),
            (std::vector<Button>{{"Back", Style::plain}, {"Allow calendar access", Style::primary}}));

  store.setAccess(Access::granted);
  start(at(9, 0));
  show();
  EXPECT_EQ(texts().back(), "The line above is your day. Make a block and connect your AI in a minute.");
}

// Each row restarts the flow at the calendar step with one access state, optionally calls
// allowCalendar, and builds a new view. Denied adds the folder button and Skip, and the status
// line is ok only when access is granted.
TEST_F(OnboardingCardTest, CalendarStepFollowsThePermission) {
  struct Row {
    const char* name;
    Access access;
    bool asked;
    std::optional<std::string> status;
    std::vector<Button> buttons;
  } rows[] = {
      {"not asked yet",
       Access::asking,
       false,
       std::nullopt,
       {{"Back", Style::plain}, {"Allow calendar access", Style::primary}}},
      {"prompt open",
       Access::asking,
       true,
       "Looking for your calendars…",
       {{"Back", Style::plain}, {"Next", Style::primary}}},
      {"denied",
       Access::denied,
       true,
       "Calendar access is off.",
       {{"Open Calendar Folder", Style::filled}, {"Back", Style::plain}, {"Skip", Style::primary}}},
      {"granted",
       Access::granted,
       true,
       "Connected. Your day is on the line above.",
       {{"Back", Style::plain}, {"Next", Style::primary}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    store.setAccess(row.access);
    start(at(9, 0));
    go(Step::calendar);
    if (row.asked) flow->allowCalendar();
    show();
    std::vector<std::string> want = {
        "Bring in your calendar",
        "Vantor reads the calendars your desktop already keeps. Nothing leaves this computer."};
    if (row.status) want.push_back(*row.status);
    EXPECT_EQ(texts(), want);
    EXPECT_EQ(buttons(), row.buttons);
    for (StatusLine* s : all<StatusLine>()) EXPECT_EQ(s->ok(), row.access == Access::granted);
  }
}

// With caretX 100 the view draws a tab on its top edge and moves the content down to y 30. The
// render is at scale 2, so pixel doubles point coordinates.
TEST_F(OnboardingCardTest, FirstBlockStepGuidesThenCelebrates) {
  start(at(10, 7));
  go(Step::block);
  flow->setCaretX(100);
  show();
  EXPECT_EQ(texts().back(), "Drag across the dashed gap above. Type a name, then press Return.");
  EXPECT_EQ(buttons(), (std::vector<Button>{{"Back", Style::plain}, {"Skip", Style::filled}}));

  // The tab: its tip at x 100 on the top edge, the card 10 pt lower.
  EXPECT_TRUE(view->pointing());
  EXPECT_EQ(view->content()->geometry().top(), 30);
  QImage image(view->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  auto pixel = [&](double x, double y) { return image.pixelColor(int(x * 2), int(y * 2)); };
  EXPECT_EQ(pixel(100, 3), Theme::panel) << "the tab";
  EXPECT_EQ(pixel(100, 10.5), Theme::panel) << "the tab covers the card's outline";
  EXPECT_EQ(pixel(80, 5).alpha(), 0) << "beside the tab";
  EXPECT_EQ(pixel(0.5, 10.5).alpha(), 0) << "outside the rounded corner";
  EXPECT_EQ(pixel(8, 40), Theme::panel) << "the card";

  // Naming a new block.
  model->dragNew(at(11), at(12));
  model->endDrag();
  // At once, with no turn of the event loop.
  EXPECT_EQ(texts().back(), "Type a name, then press Return.");

  // The store reports the calendar folder as the place, which the celebration text names;
  // committing marks the view done and colours the title Theme::ok.
  store.place = BlockStore::Place::calendarFolder;
  model->setDraftName("Write");
  model->commitName();
  settle();
  EXPECT_TRUE(view->done());
  EXPECT_EQ(texts(),
            (std::vector<std::string>{
                "Your first block",
                "Saved in Vantor's calendar folder, under Time blocks. Don't want it? Press Delete."}));
  EXPECT_EQ(all<CardText>().front()->colour(), Theme::ok);
  EXPECT_EQ(buttons(), (std::vector<Button>{{"Back", Style::plain}, {"Next", Style::primary}}));
}

// Without a Node.js path the card offers Get Node.js; with one, only the guide and the navigation
// remain until a client is found.
TEST_F(OnboardingCardTest, ConnectStepOffersWhatIsThere) {
  start(at(9, 0), std::nullopt);
  go(Step::claude);
  show();
  EXPECT_THAT(texts(), testing::Contains("Connecting needs Node.js, free from nodejs.org."));
  EXPECT_EQ(buttons(), (std::vector<Button>{{"Get Node.js", Style::filled},
                                            {"Setup guide for any MCP app", Style::plain},
                                            {"Back", Style::plain},
                                            {"Skip for now", Style::primary}}));

  start(at(9, 0));
  go(Step::claude);
  show();
  EXPECT_EQ(buttons(), (std::vector<Button>{{"Setup guide for any MCP app", Style::filled},
                                            {"Back", Style::plain},
                                            {"Skip for now", Style::primary}}));
  // A re-scan or a clock tick that changes nothing the card shows leaves it as it is.
  QWidget* before = view->content();
  // Advancing by the recheck interval runs a re-scan; the same content widget afterwards shows the
  // card was not rebuilt.
  scheduler.advance(OnboardingFlow::recheckSeconds);
  scanned();
  model->setNow(at(9, 15));
  settle();
  EXPECT_EQ(view->content(), before);

  // Claude Desktop installed and already connected, Codex installed: a badge and a button.
  write(desktopFile(), R"({"mcpServers": {"vantor": {}}})");
  std::filesystem::create_directories(codexFile().parent_path());
  flow->refreshClients();
  scanned();
  settle();
  EXPECT_EQ(texts().back(), "In Claude Desktop");
  EXPECT_EQ(buttons(), (std::vector<Button>{{"Add to Codex", Style::filled},
                                            {"Other apps", Style::plain},
                                            {"Back", Style::plain},
                                            {"Next", Style::primary}}));
  // The write succeeds, so the note reads codexAdded and Codex joins the badges.
  press("Add to Codex");
  EXPECT_EQ(texts().back(), OnboardingFlow::codexAdded);
  EXPECT_THAT(texts(), testing::Contains("In Codex"));
}

// Opens what it is given, in the place of the desktop's handler.
class OpenedURLs : public QObject {
  Q_OBJECT
 public:
  // URLs handed to QDesktopServices for the registered schemes are recorded here, in order.
  std::vector<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

// The guide ships with the program, so both guide buttons open it in every build: the maker's
// web page where the build names its site, else the copy beside the connector script.
TEST_F(OnboardingCardTest, TheGuideButtonsOpenTheGuideInEveryBuild) {
  OpenedURLs opened;
  // Both schemes are routed here because the guide may be a web URL or a local file; the handlers
  // are removed before the final check.
  for (const char* scheme : {"file", "https"}) QDesktopServices::setUrlHandler(scheme, &opened, "open");
  const std::optional<std::string> web = Connector::guideURL();
  const QUrl guide = web ? QUrl(QString::fromStdString(*web))
                         : QUrl::fromLocalFile(QStringLiteral(VANTOR_SOURCE_DIR "/Resources/mcp-guide.html"));
  // The expected guide must exist in this build before the test checks that both buttons open it.
  ASSERT_TRUE(web || std::filesystem::is_regular_file(guide.toLocalFile().toStdString()));

  start(at(9, 0));
  go(Step::claude);
  show();
  press("Setup guide for any MCP app");
  std::filesystem::create_directories(codexFile().parent_path());
  flow->refreshClients();
  scanned();
  settle();
  press("Other apps");
  for (const char* scheme : {"file", "https"}) QDesktopServices::unsetUrlHandler(scheme);
  EXPECT_EQ(opened.urls, (std::vector<QUrl>{guide, guide}));
}

// "Copied" is shorter than the label it replaces; the buttons after it stay where they were, so
// the next click lands where the pointer already is.
TEST_F(OnboardingCardTest, CopiedKeepsTheButtonsInTheirPlaces) {
  // With these folders in the fake home, the step shows both the Claude Code copy button and Add
  // to Codex.
  std::filesystem::create_directories(home.path() / ".claude");
  std::filesystem::create_directories(codexFile().parent_path());
  start(at(9, 0));
  go(Step::claude);
  show();
  // Laid out as on screen.
  view->show();
  settle();
  auto place = [&](const std::string& text) {
    for (HeaderButton* b : all<HeaderButton>())
      if (b->text().toStdString() == text) return QRect(b->mapTo(view.get(), QPoint()), b->size());
    return QRect();
  };
  const QRect copy = place("Copy Claude Code command"), codex = place("Add to Codex"),
              other = place("Other apps");
  ASSERT_FALSE(copy.isNull());
  ASSERT_FALSE(codex.isNull());
  press("Copy Claude Code command");
  settle();
  ASSERT_TRUE(flow->copied());
  EXPECT_EQ(place("Copied"), copy);
  EXPECT_EQ(place("Add to Codex"), codex);
  EXPECT_EQ(place("Other apps"), other);
}

TEST_F(OnboardingCardTest, AFailedWriteCountsAsProgress) {
  // A plain file where the .codex folder would go makes the write fail; the card shows the flow's
  // note and still offers Next.
  write(home.path() / ".codex", "not a folder");
  start(at(9, 0));
  go(Step::claude);
  show();
  press("Add to Codex");
  ASSERT_TRUE(flow->connectorNote());
  EXPECT_EQ(texts().back(), *flow->connectorNote());
  EXPECT_EQ(buttons().back(), (Button{"Next", Style::primary}));
}

// The final step marks the view done. Its last button reports finished once and saves
// onboardingDone in the defaults.
TEST_F(OnboardingCardTest, StartStepEndsTheTour) {
  start(at(9, 0));
  go(Step::start);
  show();
  EXPECT_TRUE(view->done());
  EXPECT_EQ(texts(),
            (std::vector<std::string>{
                "You're set",
                "Move your pointer to the line at the top of the screen any time and your day drops down."}));
  EXPECT_EQ(buttons(), (std::vector<Button>{{"Back", Style::plain}, {"Start using Vantor", Style::primary}}));
  press("Start using Vantor");
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(defaults.boolValue(DefaultsKey::onboardingDone));
}

}  // namespace
}  // namespace orvane

#include "OnboardingCardTests.moc"
