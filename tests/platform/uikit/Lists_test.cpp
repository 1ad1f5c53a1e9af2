/*
 * Drives table and collection views through scripted taps and scrolls and checks layout, cell
 * reuse and selection callbacks. One Rows object acts as both data source and delegate; the lists
 * reach it through selectors registered on its runtime class, and it records the selections for
 * the tests to read. Each test sets the data source and delegate, adds the list to the fixture's
 * content view and calls reloadData before it touches the screen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIKitFixture.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UITableView.h"

using namespace phone;

namespace {

// A host's data source and delegate, registering the methods the list asks for.
class Rows : public Object {
  VT_RUNTIME_CLASS(Rows, Object)
 public:
  // The selector strings are the link between a list and these methods. The replacement test below
  // also looks up the row selection method by its selector on this class, so a changed string
  // breaks both.
  static void registerMethods(Class& cls) {
    cls.addMethod<&Rows::rows>("tableView:numberOfRowsInSection:");
    cls.addMethod<&Rows::cell>("tableView:cellForRowAtIndexPath:");
    cls.addMethod<&Rows::didSelect>("tableView:didSelectRowAtIndexPath:");
    cls.addMethod<&Rows::items>("collectionView:numberOfItemsInSection:");
    cls.addMethod<&Rows::item>("collectionView:cellForItemAtIndexPath:");
    cls.addMethod<&Rows::didSelectItem>("collectionView:didSelectItemAtIndexPath:");
  }
  std::int64_t rows(const UITableViewRef&, std::int64_t) { return 30; }
  // A recycled cell still carries the text of its former row, so the text is set on both paths.
  // New cells get the same "row" identifier, which is what lets a later dequeue find them.
  UITableViewCellRef cell(const UITableViewRef& table, const NSIndexPath& ip) {
    auto c = table->dequeueReusableCellWithIdentifier("row");
    if (c) ++reused;
    if (!c) c = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "row");
    c->textLabel()->setText("Row " + std::to_string(ip.row));
    return c;
  }
  void didSelect(const UITableViewRef&, const NSIndexPath& ip) { selected.push_back(ip.row); }
  std::int64_t items(const UICollectionViewRef&, std::int64_t) { return 10; }
  UICollectionViewCellRef item(const UICollectionViewRef&, const NSIndexPath&) {
    return std::make_shared<UICollectionViewCell>();
  }
  // The offset of 100 keeps item selections apart from row selections in the shared vector: item 3
  // is stored as 103.
  void didSelectItem(const UICollectionViewRef&, const NSIndexPath& ip) { selected.push_back(100 + ip.row); }
  std::vector<std::int64_t> selected;
  int reused = 0;
};

class Lists : public UIKitFixture {};

}  // namespace

TEST_F(Lists, TappingARowTellsTheDelegateAndDraggingDoesNot) {
  auto table = std::make_shared<UITableView>(Rect(0, 100, 390, 600));
  auto rows = std::make_shared<Rows>();
  table->setDataSource(rows);
  table->setDelegate(rows);
  content()->addSubview(table);
  table->reloadData();
  // Row rects are in content coordinates, so the table's own y of 100 is not added: row 3 starts
  // at 3 * 44 = 132.
  EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath{0, 3}), Rect(0, 132, 390, 44));
  EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath{0, 99}), Rect::zero());
  EXPECT_EQ(table->contentSize().height, 30 * 44);
  EXPECT_EQ(table->visibleCells().size(), 14u);  // 600 points of 44-point rows

  // Window y is 252, which is 152 inside the table; 152 / 44 gives row 3.
  user.tap(Point{100, 100 + 3 * 44 + 20});
  EXPECT_EQ(rows->selected, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 3}));

  // The finger moves up by 200, so the content offset grows by 200 and no further selection may be
  // recorded.
  user.scroll(table, Point{0, -200});
  EXPECT_EQ(rows->selected.size(), 1u);
  EXPECT_NEAR(table->contentOffset().y, 200, 1);
  // Rows scrolled into view get cells; the row under a point moves with the content.
  EXPECT_TRUE(table->cellForRowAtIndexPath(NSIndexPath{0, 17}));
  EXPECT_GT(rows->reused, 0);  // rows that left the screen gave their cells to the new ones
  EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath{0, 17})->textLabel()->text(), "Row 17");
  // This point is 20 below the table's top, now content y 220, hence row 5 where it would have
  // been row 0 before scrolling.
  user.tap(Point{100, 100 + 20});
  EXPECT_EQ(rows->selected.back(), (200 + 20) / 44);
}

TEST_F(Lists, DelegateReplacementReachesSelectionsOfEveryTable) {
  // Static storage lets the nested hook lambdas update the counter without capturing it, and keeps
  // it valid for as long as the hooks stay installed.
  static int reported = 0;
  // The SDK's path: after setDelegate: ran, replace the delegate's selection method on its class.
  hookMethod<UITableView::SetDelegateSig>(
      class_getInstanceMethod(UITableView::runtimeClass(), sel_registerName("setDelegate:")),
      [](const TypedImp<UITableView::SetDelegateSig>& previous, Object* self, const ObjectRef& delegate) {
        previous(self, delegate);
        static bool once = false;
        // Both tables share one delegate class, so its method must be wrapped a single time. A
        // second wrap would count every tap twice and report 4 instead of 2. A null delegate
        // returns before the flag is set, so it does not use up the one installation.
        if (!delegate || once) return;
        once = true;
        hookMethod<UITableView::DidSelectRowSig>(
            class_getInstanceMethod(object_getClass(delegate.get()),
                                    sel_registerName("tableView:didSelectRowAtIndexPath:")),
            [](const TypedImp<UITableView::DidSelectRowSig>& prev, Object* s, const UITableViewRef& t,
               const NSIndexPath& ip) {
              prev(s, t, ip);
              ++reported;
            });
      });
  auto rows = std::make_shared<Rows>();
  auto a = std::make_shared<UITableView>(Rect(0, 100, 390, 300));
  auto b = std::make_shared<UITableView>(Rect(0, 420, 390, 300));
  for (auto& t : {a, b}) {
    t->setDataSource(rows);
    t->setDelegate(rows);
    content()->addSubview(t);
    t->reloadData();
  }
  // Each tap lands 20 points below the top of its own table, so both select row 0.
  user.tap(Point{100, 120});
  user.tap(Point{100, 440});
  EXPECT_EQ(reported, 2);
  EXPECT_EQ(rows->selected, (std::vector<std::int64_t>{0, 0}));
  // Scroll views in general keep their own setDelegate: untouched.
  EXPECT_NE(class_getInstanceMethod(UIScrollView::runtimeClass(), sel_registerName("setDelegate:")),
            class_getInstanceMethod(UITableView::runtimeClass(), sel_registerName("setDelegate:")));
}

TEST_F(Lists, CollectionLaysItemsOutInLinesAndReportsTaps) {
  auto layout = std::make_shared<UICollectionViewFlowLayout>();
  layout->itemSize = Size{100, 80};
  layout->sectionInset = EdgeInsets{10, 10, 10, 10};
  auto grid = std::make_shared<UICollectionView>(Rect(0, 100, 390, 600), layout);
  auto rows = std::make_shared<Rows>();
  grid->setDataSource(rows);
  grid->setDelegate(rows);
  content()->addSubview(grid);
  grid->reloadData();
  // Three items per line: 10 + 100 + 10 + 100 + 10 + 100 = 330 fits 390, a fourth does not.
  EXPECT_EQ(grid->layoutAttributesForItemAtIndexPath(NSIndexPath{0, 2})->frame, Rect(230, 10, 100, 80));
  // The second line starts at 10 + 80 + 10 = 100: top inset, first line, line gap.
  EXPECT_EQ(grid->layoutAttributesForItemAtIndexPath(NSIndexPath{0, 3})->frame, Rect(10, 100, 100, 80));
  EXPECT_EQ(grid->layoutAttributesForItemAtIndexPath(NSIndexPath{0, 10}), nullptr);
  // Inside the grid this is (60, 140), within item 3's frame of x 10 to 110 and y 100 to 180.
  user.tap(Point{60, 100 + 140});
  EXPECT_EQ(rows->selected, (std::vector<std::int64_t>{103}));
}
