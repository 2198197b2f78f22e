// The colour manager and the coloured label.
#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QtTest>
#include <array>

#include "platform/ui/gdi_objects.h"
#include "skin/color_label.h"
#include "tests/ui/ui_fixture.h"

namespace {

using K = DlgItemKind;
constexpr std::array<DlgItemTemplate, 3> kItems = {{
    {K::Static, 70, ":", 10, 10, 24, 12, SS_LEFT | WS_GROUP, 0, false},
    {K::Static, 71, "", 40, 10, 24, 12, SS_LEFT | WS_GROUP, WS_EX_RIGHT, false},
    {K::Button, IDOK, "OK", 10, 30, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, false},
}};
constexpr DlgTemplate kTemplate = {
    0,     "Skin test", WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 0, 0, 80, 50, 8, "MS Sans Serif",
    kItems};

// A face and a text colour no style uses, so every pixel tells where it came from.
using Sets = QList<QPair<int, uint>>;

const QColor kFace(200, 180, 160);
const QColor kText(0, 0, 255);
constexpr COLORREF kWhite = 0xFFFFFF;

QColor ColorOf(HGDIOBJ object) {
  return object ? object->color : QColor();
}

// Pixels that are neither of the two given colours are text (or its anti-aliased edge).
int TextPixels(const QImage& image, const QColor& face) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).rgb() != face.rgb()) ++count;
  return count;
}

// How near the pixel nearest to `color` comes (text is anti-aliased, so its core pixels are
// close to the text colour but not always equal).
int NearestDistance(const QImage& image, const QColor& color) {
  int best = 1 << 30;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      int dr = c.red() - color.red(), dg = c.green() - color.green(), db = c.blue() - color.blue();
      best = std::min(best, dr * dr + dg * dg + db * db);
    }
  return best;
}

}  // namespace

class SkinTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_saved = QApplication::palette();
    QPalette palette = m_saved;
    palette.setColor(QPalette::Button, kFace);
    palette.setColor(QPalette::ButtonText, kText);
    QApplication::setPalette(palette);
  }
  void cleanup() { QApplication::setPalette(m_saved); }

  // A key answers its own colour when one was set, the system colour otherwise.
  void colorByKey_data() {
    QTest::addColumn<Sets>("sets");
    QTest::addColumn<int>("key");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("new manager, face") << Sets{} << COLOR_BTNFACE << kFace;
    QTest::newRow("new manager, text") << Sets{} << COLOR_BTNTEXT << kText;
    QTest::newRow("face set white")
        << Sets{{COLOR_BTNFACE, kWhite}} << COLOR_BTNFACE << QColor(Qt::white);
    QTest::newRow("face set, text still system")
        << Sets{{COLOR_BTNFACE, kWhite}} << COLOR_BTNTEXT << kText;
    QTest::newRow("set twice, last wins")
        << Sets{{COLOR_BTNFACE, kWhite}, {COLOR_BTNFACE, 0x0000FF}} << COLOR_BTNFACE
        << QColor(255, 0, 0);
    QTest::newRow("byte order 0x00BBGGRR")
        << Sets{{COLOR_BTNTEXT, 0x123456}} << COLOR_BTNTEXT << QColor(0x56, 0x34, 0x12);
  }
  void colorByKey() {
    QFETCH(Sets, sets);
    QFETCH(int, key);
    QFETCH(QColor, expected);
    CColorMgr mgr;
    for (const auto& [k, color] : sets) mgr.SetColor(k, color);
    QCOMPARE(ToQColor(mgr.GetColor(key)), expected);
    int before = GdiObjectsInUse();
    HBRUSH brush = mgr.MakeBrush(key);
    HPEN pen = mgr.MakePen(key, 1);
    HBRUSH second = mgr.MakeBrush(key);
    QVERIFY(brush && pen && second && brush != second);  // a new object at every call
    QCOMPARE(GdiObjectsInUse(), before + 3);
    QCOMPARE(ColorOf(brush), expected);
    QCOMPARE(ColorOf(pen), expected);
    QCOMPARE(pen->width, 1);
    DeleteObject(brush);
    DeleteObject(pen);
    DeleteObject(second);
    QCOMPARE(GdiObjectsInUse(), before);
  }

  // The system colour is asked at every call; managers are independent.
  void systemColourFollowsAndManagersAreIndependent() {
    CColorMgr first, second;
    first.SetColor(COLOR_BTNFACE, kWhite);
    QCOMPARE(ToQColor(second.GetColor(COLOR_BTNFACE)), kFace);
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Button, QColor(10, 20, 30));
    QApplication::setPalette(palette);
    QCOMPARE(ToQColor(second.GetColor(COLOR_BTNFACE)), QColor(10, 20, 30));
    QCOMPARE(ToQColor(first.GetColor(COLOR_BTNFACE)), QColor(Qt::white));
    QCOMPARE(first.m_nPointSize, 80);
    QCOMPARE(QString(first.m_pszFaceName), QString("MS Sans Serif"));
  }

  // The label fills and frames its whole client area in its face colour and draws its own text
  // in the button-text colour; every GDI object of a paint is gone when the paint ends.
  void labelPaintsFaceFrameAndText_data() {
    QTest::addColumn<bool>("white");
    QTest::addColumn<QColor>("face");
    QTest::newRow("no colours set") << false << kFace;
    QTest::newRow("white face") << true << QColor(Qt::white);
  }
  void labelPaintsFaceFrameAndText() {
    QFETCH(bool, white);
    QFETCH(QColor, face);
    CTestDlg dlg(&kTemplate);
    QImage image;
    int objectsBefore = -1, objectsAfter = -2;
    dlg.steps = [&](CTestDlg& d) {
      CColorLabel label;
      QVERIFY(label.SubclassDlgItem(70, &d));
      if (white) label.SetColor(COLOR_BTNFACE, kWhite);
      label.SetWindowText("07");
      objectsBefore = GdiObjectsInUse();
      image = WidgetOf(&label)->grab().toImage();
      objectsAfter = GdiObjectsInUse();
      label.UnsubclassWindow();
    };
    RunModal(dlg);
    image.save(QString("label_%1.png").arg(white ? "white" : "system"));
    QCOMPARE(objectsAfter, objectsBefore);
    const int w = image.width(), h = image.height();
    QVERIFY(w > 10 && h > 10);
    for (QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
      QCOMPARE(image.pixelColor(corner), face);
    QCOMPARE(image.pixelColor(w - 2, h / 2), face);  // fill, right of the text
    QVERIFY2(NearestDistance(image, kText) < 40 * 40, "text not in the button-text colour");
    QVERIFY(TextPixels(image, face) > 4);
  }

  // The label keeps the text it is given; the window text stays the creation text, which the
  // label paints while it has no text of its own (also after an empty text was set).
  void labelTextAndCreationText() {
    CTestDlg dlg(&kTemplate);
    QImage creation, seven, emptied, digitField, digitsSet;
    CString windowText, digitWindowText, kept;
    dlg.steps = [&](CTestDlg& d) {
      CColorLabel colon, digits;
      QVERIFY(colon.SubclassDlgItem(70, &d));
      QVERIFY(digits.SubclassDlgItem(71, &d));
      creation = WidgetOf(&colon)->grab().toImage();
      colon.SetWindowText("7");
      seven = WidgetOf(&colon)->grab().toImage();
      colon.GetWindowText(windowText);
      colon.SetWindowText("");
      emptied = WidgetOf(&colon)->grab().toImage();
      kept = colon.m_strText;
      digitField = WidgetOf(&digits)->grab().toImage();
      digits.SetWindowText("12");
      digitsSet = WidgetOf(&digits)->grab().toImage();
      digits.GetWindowText(digitWindowText);
    };
    RunModal(dlg);
    creation.save("label_creation_text.png");
    digitsSet.save("label_digits.png");
    QVERIFY(TextPixels(creation, kFace) > 0);  // ":" painted without any text set
    QVERIFY(seven != creation);
    QCOMPARE(emptied, creation);
    QCOMPARE(kept.str(), std::string(":"));
    QCOMPARE(windowText.str(), std::string(":"));
    QCOMPARE(TextPixels(digitField, kFace), 0);  // empty creation text: face only
    QVERIFY(TextPixels(digitsSet, kFace) > 0);
    QCOMPARE(digitWindowText.str(), std::string(""));
  }

 private:
  QPalette m_saved;
};

QTEST_MAIN(SkinTest)
#include "test_skin.moc"
