// The program kept running for a long time, in process on real widgets: a thousand trips offline and
// back and a thousand failed connects leave no file descriptor, thread or memory behind.
#include <gtest/gtest.h>

#include <QApplication>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "fault_proxy.h"
#include "window_fixture.h"

namespace {

int entriesIn(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Resident memory in bytes.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

struct Footprint {
    int fds, threads;
    long resident;
};
Footprint footprint() { return {entriesIn("/proc/self/fd"), entriesIn("/proc/self/task"), residentBytes()}; }

}  // namespace

class EnduranceTest : public WindowTest {
protected:
    void startWindow(int port) {
        writeDefinition(connectionParams(port));
        ASSERT_EQ(createWindow(), 0);
    }
    // Runs `cycle` until the footprint settles, then a thousand times more; nothing may grow.
    void expectNothingGrows(const std::function<void()>& cycle) {
        for (int i = 0; i < 100; ++i) cycle();
        QApplication::processEvents();
        const Footprint settled = footprint();
        for (int i = 0; i < 1000; ++i) cycle();
        QApplication::processEvents();
        const Footprint after = footprint();
        EXPECT_EQ(after.fds, settled.fds);
        EXPECT_EQ(after.threads, settled.threads);
#ifndef __SANITIZE_ADDRESS__
        // (AddressSanitizer keeps freed memory in quarantine, so there resident memory tells nothing.)
        EXPECT_LE(after.resident, settled.resident + settled.resident / 20)
            << "settled at " << settled.resident << " bytes, then " << after.resident;
#endif
    }

};

TEST_F(EnduranceTest, AThousandTripsOfflineAndBack) {
    server().createEmployeeTable(db(), 120);
    startWindow(server().port());
    expectNothingGrows([] {
        Form1->Offline_Online->Click();
        Form1->Offline_Online->Click();
    });
    EXPECT_EQ(Form1->Caption(), "Online");
    EXPECT_EQ(Form1->DbQuery1->RecordCount(), 120);
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(EnduranceTest, AThousandFailedConnects) {
    server().createEmployeeTable(db(), 120);
    FaultProxy proxy(server().port());
    startWindow(proxy.port());
    Form1->Offline_Online->Click();
    // The proxy closes its two sockets of the link the window let go on a thread of its own, later on a
    // busy machine; they are this process's descriptors too, so the count must not start with them.
    for (int i = 0; i < 500 && proxy.connectionCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(proxy.connectionCount(), 0);
    proxy.setRefusing(true);
    size_t boxes = 0;
    expectNothingGrows([&] {
        Form1->bConnect->Click();
        ASSERT_EQ(dialogs.calls.size(), ++boxes);  // "Connection Lost, now is OfflineMode", each time once
    });
    EXPECT_TRUE(Form1->DbConnection1->Offlined());
    EXPECT_EQ(Form1->DbQuery1->RecordCount(), 120);
}

// Ten thousand saves of a few rows hold no more than those rows once more: a row saved again has
// its own copy rewritten, not another one added.
TEST_F(EnduranceTest, TenThousandSavesHoldEachSavedRowOnce) {
    server().createEmployeeTable(db(), 50);
    startWindow(server().port());
    TDbQuery* q = Form1->DbQuery1;
    const size_t before = q->RowBytesHeld();
    size_t savedRowBytes = 0;
    for (int i = 0; i < 10000; ++i) {
        q->setRecNo(1 + i % 10);
        q->Edit();
        q->FieldByName("Age").setAsString(std::to_string(20 + i % 50));
        q->Post();
        if (i < 10)
            for (const auto& f : q->Fields()) savedRowBytes += f->AsBytes().size() + 8;  // the bytes, and an offset
    }
    EXPECT_LE(q->RowBytesHeld() - before, savedRowBytes + 10 * 64) << "held " << before << " bytes before";
    EXPECT_EQ(server().scalar(db(), "select Age from employee where id=10"), std::to_string(20 + 9999 % 50));
    EXPECT_TRUE(dialogs.calls.empty());
}
