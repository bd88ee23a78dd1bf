#include <vector>

#include <QtTest>

#include "RavixTest.h"
#include "audio/graph/APPlanarRing.h"

namespace {

// Two lanes, the second the negative of the first, so a crossed channel shows.
struct Block
{
    std::vector<float> left;
    std::vector<float> right;
    float* pointers[2];

    explicit Block(int frameCount, float first = 0.0f)
        : left(size_t(frameCount))
        , right(size_t(frameCount))
    {
        for (int i = 0; i < frameCount; ++i) {
            left[size_t(i)] = first + float(i);
            right[size_t(i)] = -(first + float(i));
        }
        pointers[0] = left.data();
        pointers[1] = right.data();
    }
};

} // namespace

class APPlanarRingTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsOrderAcrossTheWrap();
    void countsAreClampedToRoomAndFill();
    void clearEmptiesTheRing();
};

void APPlanarRingTest::keepsOrderAcrossTheWrap()
{
    APPlanarRing ring;
    ring.allocate(2, 5);
    Block out(5);
    QCOMPARE(ring.write(Block(3, 1.0f).pointers, 3), 3);
    QCOMPARE(ring.read(out.pointers, 2), 2);
    // Starts at index 3 of 5: two frames before the end, two after the wrap.
    QCOMPARE(ring.write(Block(4, 10.0f).pointers, 4), 4);
    QCOMPARE(ring.fill(), 5);
    QCOMPARE(ring.read(out.pointers, 5), 5);
    QCOMPARE(out.left, (std::vector<float>{3, 10, 11, 12, 13}));
    QCOMPARE(out.right, (std::vector<float>{-3, -10, -11, -12, -13}));
    QCOMPARE(ring.fill(), 0);
}

void APPlanarRingTest::countsAreClampedToRoomAndFill()
{
    APPlanarRing ring;
    ring.allocate(2, 4);
    Block out(6, 99.0f);
    QCOMPARE(ring.write(Block(6, 1.0f).pointers, 6), 4);
    QCOMPARE(ring.write(Block(1).pointers, 1), 0);
    QCOMPARE(ring.write(Block(1).pointers, -3), 0);
    QCOMPARE(ring.read(out.pointers, -1), 0);
    QCOMPARE(ring.read(out.pointers, 6), 4);
    // What did not fit was dropped, and frames past the fill are left as they were.
    QCOMPARE(out.left, (std::vector<float>{1, 2, 3, 4, 103, 104}));
    QCOMPARE(ring.read(out.pointers, 1), 0);

    // A capacity below one frame still holds one.
    APPlanarRing tiny;
    tiny.allocate(2, 0);
    QCOMPARE(tiny.capacity(), 1);
    QCOMPARE(tiny.write(Block(2).pointers, 2), 1);
}

void APPlanarRingTest::clearEmptiesTheRing()
{
    APPlanarRing ring;
    ring.allocate(2, 4);
    ring.write(Block(3, 1.0f).pointers, 3);
    ring.clear();
    QCOMPARE(ring.fill(), 0);
    QCOMPARE(ring.capacity(), 4);
    Block out(4);
    QCOMPARE(ring.write(Block(4, 7.0f).pointers, 4), 4);
    QCOMPARE(ring.read(out.pointers, 4), 4);
    QCOMPARE(out.left, (std::vector<float>{7, 8, 9, 10}));
}

RAVIX_TEST_GUILESS_MAIN(APPlanarRingTest)
#include "APPlanarRingTest.moc"
