/*
 * Tests a byte ring buffer with a C-style interface, first from one thread and then with one
 * writer and one reader. The single-threaded rules are written as data: each row is a list of
 * small steps, which one test function plays against a new buffer, comparing every result and
 * finally the bytes left over. Further tests cover buffers without storage, null arguments and
 * waiting for data. In the threaded tests the writer is joined before the buffer is freed, so
 * neither side can touch it afterwards.
 */
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include "RavixTest.h"
#include "core/RingBuffer.h"

namespace {

// Small enough for rows to fill the buffer and cross its end with a few letters.
constexpr int kCaseBufferBytes = 8;

// One operation of a table case: 'o' overwriting write, 'r' refusing write (bytes = data);
// 'R' read, 'P' peek (bytes = what must come out); 'F' the full flag, 'N' the available
// count (result = the expected value).
struct Step {
    char op;
    QByteArray bytes;
    // For 'R' and 'P' this is the number of bytes delivered, or a negative code when the read must
    // be refused.
    int result;
};

Step overwrite(const char* data, int result = RB_OK)
{
    return {'o', QByteArray(data), result};
}

Step refuse(const char* data, int result = RB_OK)
{
    return {'r', QByteArray(data), result};
}

// A successful read reports its byte count, so the expected result follows from the text:
// read("f123") expects 4 and read("") expects 0.
Step read(const char* expected)
{
    return {'R', QByteArray(expected), int(std::strlen(expected))};
}

Step peek(const char* expected)
{
    return {'P', QByteArray(expected), int(std::strlen(expected))};
}

Step fullIs(int full)
{
    return {'F', {}, full};
}

Step availableIs(int bytes)
{
    return {'N', {}, bytes};
}

// Everything the buffer holds, consumed.
QByteArray drain(RingBuffer* rb, int sizeBytes)
{
    QByteArray out(sizeBytes, '\0');
    // rb_read_all is given no size, so sizeBytes must be at least the capacity of the buffer.
    const int count = rb_read_all(rb, reinterpret_cast<uint8_t*>(out.data()));
    // An error code is negative and becomes length 0, so a failed read looks like an empty buffer
    // here.
    out.truncate(qMax(count, 0));
    return out;
}

// Current address space of this process, from the kernel's own count.
rlim_t currentAddressSpaceBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The first field of statm is the total program size in pages. With pages of 4096 bytes, 5000
    // pages give 20480000 bytes.
    const QByteArray pages = statm.readAll().split(' ').value(0);
    return static_cast<rlim_t>(pages.toULongLong()) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

// QTest keeps table values by meta type, so a list of steps needs this before it can be a column.
Q_DECLARE_METATYPE(QList<Step>)

class RingBufferTest : public QObject
{
    Q_OBJECT

private slots:
    void followsTheWriteAndReadRules_data();
    void followsTheWriteAndReadRules();
    void refusesEverythingWithoutStorage_data();
    void refusesEverythingWithoutStorage();
    void refusesNullArguments();
    void waitReturnsAtOnceWithEnoughData();
    void waitTimesOutWithoutWriter();
    void waitEndsWhenWriterReachesThreshold();
    void waiterNeverMissesAWrite();
    void writerAndReaderThreadsKeepByteOrder();
};

void RingBufferTest::followsTheWriteAndReadRules_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QByteArray>("remaining");

    // 6 + 4 = 10 bytes for 8 places, so the two oldest, "ab", are dropped.
    QTest::newRow("overwriting keeps the newest bytes")
        << QList<Step>{overwrite("abcdef"), overwrite("ABCD"), fullIs(1), availableIs(8)} << QByteArray("cdefABCD");
    // Nine bytes can never fit into eight. Even an overwriting write is then refused as a whole,
    // and the old bytes stay.
    QTest::newRow("size + 1 refused when overwriting")
        << QList<Step>{overwrite("xyz"), overwrite("123456789", RB_NO_ROOM), fullIs(0)} << QByteArray("xyz");
    QTest::newRow("size + 1 refused when refusing")
        << QList<Step>{refuse("xyz"), refuse("123456789", RB_NO_ROOM), fullIs(0)} << QByteArray("xyz");
    QTest::newRow("refusing write larger than the free space")
        << QList<Step>{refuse("abcd"), refuse("12345", RB_NO_ROOM), availableIs(4), fullIs(0)} << QByteArray("abcd");
    // 4 + 5 = 9 is one too many, so only "a" gives way.
    QTest::newRow("overwriting write larger than the free space")
        << QList<Step>{refuse("abcd"), overwrite("12345"), fullIs(1)} << QByteArray("bcd12345");
    QTest::newRow("exact fill sets full and a whole read empties")
        << QList<Step>{refuse("abcdefgh"), fullIs(1), availableIs(8), refuse("x", RB_NO_ROOM), read("abcdefgh"),
                       fullIs(0), availableIs(0)}
        << QByteArray();
    // Counting places from 0, "f" is left at 5 and "123456" runs through 6 and 7 on to 0 to 3.
    // Reading "f123" therefore crosses the end, and "456" remains in front of "XYZ".
    QTest::newRow("writes and reads across the end keep the order")
        << QList<Step>{refuse("abcdef"), read("abcde"), refuse("123456"), read("f123"), refuse("XYZ"), read("456X")}
        << QByteArray("YZ");
    QTest::newRow("peek returns the same bytes twice")
        << QList<Step>{refuse("abcd"), peek("abc"), peek("abc"), read("ab")} << QByteArray("cd");
    QTest::newRow("empty read leaves a full buffer full")
        << QList<Step>{refuse("abcdefgh"), read(""), fullIs(1), availableIs(8)} << QByteArray("abcdefgh");
    // Written out by hand because the read helper can only describe a success. The runner asks for
    // 4 bytes while 3 are there.
    QTest::newRow("reading more than available changes nothing")
        << QList<Step>{refuse("abc"), {'R', QByteArray(), RB_NOT_ENOUGH_DATA}, availableIs(3)} << QByteArray("abc");
    // "ef" stays at places 4 and 5, and the next six bytes fill 6, 7 and 0 to 3. The drain that
    // closes every row is the read across the end.
    QTest::newRow("read all across the end empties")
        << QList<Step>{refuse("abcdef"), read("abcd"), refuse("123456"), fullIs(1)} << QByteArray("ef123456");
}

void RingBufferTest::followsTheWriteAndReadRules()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QByteArray, remaining);

    RingBuffer rb;
    QCOMPARE(rb_init(&rb, kCaseBufferBytes), RB_OK);
    for (int i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        const QByteArray where = QByteArray("step ") + QByteArray::number(i);
        switch (step.op) {
        case 'o':
        case 'r':
            QVERIFY2(rb_write(&rb, step.bytes.constData(), int(step.bytes.size()), step.op == 'r' ? RB_REFUSE : RB_OVERWRITE)
                         == step.result,
                     where);
            break;
        case 'R':
        case 'P': {
            // A refused read names no bytes; ask for one more than the buffer can hold.
            const int n = step.result < 0 ? 4 : int(step.bytes.size());
            // At least one byte, so that a read of length 0 still gets a real address.
            QByteArray out(qMax(n, 1), '\0');
            QVERIFY2(rb_read(&rb, out.data(), n, step.op == 'R' ? 1 : 0) == step.result, where);
            if (step.result >= 0) {
                QCOMPARE(out.left(n), step.bytes);
            }
            break;
        }
        case 'F':
            QVERIFY2(rb.full == step.result, where);
            break;
        case 'N':
            QVERIFY2(rb_data_available(&rb) == step.result, where);
            break;
        }
    }
    // Draining is the last check of the contents and also leads to the empty state tested next.
    QCOMPARE(drain(&rb, kCaseBufferBytes), remaining);
    QCOMPARE(rb_data_available(&rb), 0);
    QCOMPARE(rb.full, 0);
    rb_free(&rb);
}

void RingBufferTest::refusesEverythingWithoutStorage_data()
{
    QTest::addColumn<int>("sizeBytes");
    QTest::addColumn<bool>("limitAddressSpace");
    QTest::addColumn<bool>("initialise");

    QTest::newRow("size 0") << 0 << false << true;
    QTest::newRow("negative size") << -8 << false << true;
    // The size itself is valid; the lowered address space limit is what makes the allocation fail.
    QTest::newRow("allocation fails") << INT_MAX << true << true;
    // rb_init is skipped, so the size is unused and the row tests a buffer as its declaration
    // leaves it.
    QTest::newRow("never initialised") << 0 << false << false;
}

void RingBufferTest::refusesEverythingWithoutStorage()
{
    QFETCH(int, sizeBytes);
    QFETCH(bool, limitAddressSpace);
    QFETCH(bool, initialise);

    RingBuffer rb;
    if (initialise) {
        rlimit saved{};
        if (limitAddressSpace) {
            // Leave room for what the process has, but not for the 2 GiB asked for.
            QCOMPARE(getrlimit(RLIMIT_AS, &saved), 0);
            rlimit limited = saved;
            limited.rlim_cur = currentAddressSpaceBytes() + 256 * 1024 * 1024;
            // If the process already runs under a tighter limit, the test stops here instead of
            // raising it.
            QVERIFY(limited.rlim_cur < saved.rlim_cur);
            QCOMPARE(setrlimit(RLIMIT_AS, &limited), 0);
        }
        // The result is kept and checked only after the old limit is back. A failing QCOMPARE
        // returns at once and would leave the limit on for the remaining tests.
        const int result = rb_init(&rb, sizeBytes);
        if (limitAddressSpace) {
            QCOMPARE(setrlimit(RLIMIT_AS, &saved), 0);
        }
        QCOMPARE(result, RB_INVALID);
    }

    QVERIFY(rb.storage == nullptr);
    const char bytes[4] = {1, 2, 3, 4};
    uint8_t out[16] = {};
    QCOMPARE(rb_write(&rb, bytes, 4, RB_OVERWRITE), RB_INVALID);
    QCOMPARE(rb_write(&rb, bytes, 4, RB_REFUSE), RB_INVALID);
    QCOMPARE(rb_read(&rb, out, 4, 1), RB_INVALID);
    QCOMPARE(rb_read_all(&rb, out), RB_INVALID);
    // The answer must be RB_INVALID and not RB_TIMED_OUT: without storage there is nothing to wait
    // for.
    QCOMPARE(rb_wait(&rb, 4, 1000), RB_INVALID);
    // Freeing a buffer that never got storage counts as success.
    QCOMPARE(rb_free(&rb), RB_OK);
}

void RingBufferTest::refusesNullArguments()
{
    RingBuffer rb;
    QCOMPARE(rb_init(&rb, kCaseBufferBytes), RB_OK);
    // These three bytes are read back at the end, to show that none of the refused calls consumed
    // or changed anything.
    QCOMPARE(rb_write(&rb, "abc", 3, RB_OVERWRITE), RB_OK);
    uint8_t out[kCaseBufferBytes] = {};

    QCOMPARE(rb_init(nullptr, 8), RB_INVALID);
    QCOMPARE(rb_write(nullptr, "x", 1, RB_OVERWRITE), RB_INVALID);
    QCOMPARE(rb_write(&rb, nullptr, 1, RB_OVERWRITE), RB_INVALID);
    QCOMPARE(rb_read(nullptr, out, 1, 1), RB_INVALID);
    QCOMPARE(rb_read(&rb, nullptr, 1, 1), RB_INVALID);
    QCOMPARE(rb_read_all(&rb, nullptr), RB_INVALID);
    QCOMPARE(rb_wait(nullptr, 1, 1000), RB_INVALID);

    QCOMPARE(rb_read_all(&rb, out), 3);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 3), QByteArray("abc"));
    rb_free(&rb);
}

void RingBufferTest::waitReturnsAtOnceWithEnoughData()
{
    RingBuffer rb;
    QCOMPARE(rb_init(&rb, kCaseBufferBytes), RB_OK);
    QCOMPARE(rb_write(&rb, "abcd", 4, RB_OVERWRITE), RB_OK);
    // Without a time limit a missed answer would hang here instead of passing.
    QCOMPARE(rb_wait(&rb, 4, 0), RB_OK);
    // Waiting only looks at the data; all four bytes are still there to read.
    QCOMPARE(rb_data_available(&rb), 4);
    rb_free(&rb);
}

void RingBufferTest::waitTimesOutWithoutWriter()
{
    RingBuffer rb;
    QCOMPARE(rb_init(&rb, kCaseBufferBytes), RB_OK);
    QCOMPARE(rb_write(&rb, "ab", 2, RB_OVERWRITE), RB_OK);
    QElapsedTimer timer;
    timer.start();
    // The limit is in microseconds: 100000 is 100 ms. Two bytes are present and four are wanted.
    QCOMPARE(rb_wait(&rb, 4, 100000), RB_TIMED_OUT);
    const qint64 elapsedMs = timer.elapsed();
    QVERIFY2(elapsedMs >= 100, QByteArray::number(elapsedMs));
    // The upper bound is wide, to allow for a busy machine waking the thread late.
    QVERIFY2(elapsedMs < 1000, QByteArray::number(elapsedMs));
    // The threshold of the last wait stays stored after a timeout.
    QCOMPARE(rb.wakeThreshold.load(), 4);
    rb_free(&rb);
}

void RingBufferTest::waitEndsWhenWriterReachesThreshold()
{
    RingBuffer rb;
    QCOMPARE(rb_init(&rb, 64), RB_OK);
    std::atomic<bool> waiting{false};
    std::thread writer([&] {
        while (!waiting.load()) {
            std::this_thread::yield();
        }
        // Two writes: the first stays below the threshold and must not end the wait early.
        rb_write(&rb, "abcd", 4, RB_REFUSE);
        rb_write(&rb, "efgh", 4, RB_REFUSE);
    });
    // The writer may run before or after the wait begins; the expected result is the same in both
    // orders.
    waiting.store(true);
    // Ten seconds, so a missed wake-up shows as a failed check and not as a hang.
    const int result = rb_wait(&rb, 8, 10000000);
    // Taken before the join, close to the moment the wait ended. A wake-up after the first write
    // alone could show 4 here.
    const int available = rb_data_available(&rb);
    writer.join();
    QCOMPARE(result, RB_OK);
    QCOMPARE(available, 8);
    rb_free(&rb);
}

void RingBufferTest::waiterNeverMissesAWrite()
{
    // A write landing between the waiter's first look and its sleep used to go unnoticed,
    // so the wait ran to its deadline with the data already there.
    constexpr int kRounds = 2000;
    constexpr int kBlockBytes = 16;
    constexpr unsigned int kTimeoutUs = 2000000;

    RingBuffer rb;
    QCOMPARE(rb_init(&rb, 256), RB_OK);
    // The two counters keep the threads in step: round allows the writer to write block r, and
    // written reports that it has done so. Both start at -1, so nothing happens before round 0.
    std::atomic<int> round{-1};
    std::atomic<int> written{-1};
    std::thread writer([&] {
        const uint8_t block[kBlockBytes] = {};
        for (int r = 0; r < kRounds; ++r) {
            while (round.load() < r) {
                std::this_thread::yield();
            }
            rb_write(&rb, block, kBlockBytes, RB_REFUSE);
            written.store(r);
        }
    });

    int missed = 0;
    uint8_t out[256];
    for (int r = 0; r < kRounds && missed == 0; ++r) {
        // Released directly before the wait, so that over many rounds the write lands at varying
        // points of the waiter's entry.
        round.store(r);
        if (rb_wait(&rb, kBlockBytes, kTimeoutUs) != RB_OK) {
            ++missed;
        }
        // The write must be finished before the buffer is emptied. Otherwise a late block would
        // stay behind and satisfy the next round's wait by itself.
        while (written.load() < r) {
            std::this_thread::yield();
        }
        rb_read_all(&rb, out);
    }
    // After an early stop the writer still waits for later rounds. This value lets it through all
    // of them, so that the join can return; writes that no longer fit are simply refused.
    round.store(kRounds);
    writer.join();
    rb_free(&rb);
    QCOMPARE(missed, 0);
}

void RingBufferTest::writerAndReaderThreadsKeepByteOrder()
{
    constexpr uint32_t kBlocks = 1000000;
    constexpr int kBlockBytes = 12;
    // Not a multiple of the block, so blocks keep straddling the end of the storage.
    constexpr int kRingBytes = 1000;

    RingBuffer rb;
    QCOMPARE(rb_init(&rb, kRingBytes), RB_OK);
    std::thread writer([&] {
        uint32_t block[kBlockBytes / 4];
        for (uint32_t i = 0; i < kBlocks; ++i) {
            block[0] = i;
            block[1] = ~i;
            // Unsigned multiplication wraps, so both threads compute the same value. With all
            // three words derived from i, a block mixed from two others is noticed.
            block[2] = i * 2654435761u;
            // A refused write stores nothing, so the same block can be tried again until the
            // reader has made room.
            while (rb_write(&rb, block, kBlockBytes, RB_REFUSE) == RB_NO_ROOM) {
                std::this_thread::yield();
            }
        }
    });

    // kBlocks is no valid index and stands for "none wrong".
    uint32_t firstWrong = kBlocks;
    uint32_t block[kBlockBytes / 4];
    for (uint32_t i = 0; i < kBlocks; ++i) {
        while (rb_read(&rb, block, kBlockBytes, 1) != kBlockBytes) {
            // The result can be ignored because the loop reads again anyway; the limit of 100 ms
            // only bounds one sleep.
            rb_wait(&rb, kBlockBytes, 100000);
        }
        // Only the first wrong block is noted and reading goes on. Stopping here would leave the
        // writer retrying on a full buffer, and the join would never return.
        if (firstWrong == kBlocks && (block[0] != i || block[1] != ~i || block[2] != i * 2654435761u)) {
            firstWrong = i;
        }
    }
    writer.join();
    QCOMPARE(rb_data_available(&rb), 0);
    rb_free(&rb);
    QVERIFY2(firstWrong == kBlocks, QByteArray("block ") + QByteArray::number(firstWrong) + " out of order");
}

RAVIX_TEST_GUILESS_MAIN(RingBufferTest)
#include "RingBufferTest.moc"
