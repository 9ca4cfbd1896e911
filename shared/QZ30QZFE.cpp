#include "shared/QZ30QZFE.h"

#include <unistd.h>

#include <QtGlobal>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "shared/QZ30QZFEState.h"

namespace kavlo {

TQZFE* QZFE = nullptr;

namespace {

std::atomic<std::uint64_t> g_nextInstance{1};

// Front ends alive, by instance number: a thread that ends hands its state back to those it used.
// Never destroyed, so threads ending during the program's exit still find it.
struct LiveFrontEnds {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, TQZFE*> byInstance;
};
LiveFrontEnds& liveFrontEnds() {
    static auto* live = new LiveFrontEnds;
    return *live;
}

// The calling thread's state of the front end it used last (saves the map look-up per call), and
// every front end it has state in, released when the thread ends: a later thread that gets the same
// id must not inherit open handles and remembered positions, and threads made again and again (the
// scan watchdog's) must not pile up state.
struct ThreadCache {
    std::uint64_t instance = 0;
    TQZFE::ThreadState* state = nullptr;
    std::vector<std::uint64_t> used;
    ~ThreadCache() {
        LiveFrontEnds& live = liveFrontEnds();
        std::lock_guard lock(live.mutex);
        for (std::uint64_t id : used) {
            const auto it = live.byInstance.find(id);
            if (it != live.byInstance.end()) it->second->releasethread();
        }
    }
};
thread_local ThreadCache t_cache;

}  // namespace

TQZFE::TQZFE()
    : m_can(std::make_unique<TQZ3xCAN>()),
      m_program(std::make_unique<ProgramState>()),
      m_instance(g_nextInstance.fetch_add(1)) {
    LiveFrontEnds& live = liveFrontEnds();
    std::lock_guard lock(live.mutex);
    live.byInstance.emplace(m_instance, this);
}

TQZFE::~TQZFE() {
    {
        LiveFrontEnds& live = liveFrontEnds();
        std::lock_guard lock(live.mutex);
        live.byInstance.erase(m_instance);
    }
    if (t_cache.instance == m_instance) {
        t_cache.instance = 0;
        t_cache.state = nullptr;
    }
}

TQZFE::ThreadState& TQZFE::threadState() {
    if (t_cache.instance == m_instance) return *t_cache.state;
    std::lock_guard lock(m_threadsMutex);
    auto& slot = m_threads[std::this_thread::get_id()];
    if (!slot) {
        slot = std::make_unique<ThreadState>();
        t_cache.used.push_back(m_instance);
    }
    t_cache.instance = m_instance;
    t_cache.state = slot.get();
    return *slot;
}

std::size_t TQZFE::threadstatecount() {
    std::lock_guard lock(m_threadsMutex);
    return m_threads.size();
}

void TQZFE::releasethread() {
    std::unique_ptr<ThreadState> state;
    {
        std::lock_guard lock(m_threadsMutex);
        const auto it = m_threads.find(std::this_thread::get_id());
        if (it == m_threads.end()) return;
        state = std::move(it->second);
        m_threads.erase(it);
    }
    state->closeAll();
    if (t_cache.instance == m_instance) {
        t_cache.instance = 0;
        t_cache.state = nullptr;
    }
}

QString TQZFE::iniFolder() const {
    return m_initialised ? m_inidir : m_basic.inidir();
}

void TQZFE::alert(const QString& text) {
    if (m_alert) m_alert(text);
    else qWarning("%s", qPrintable(text));
}

void TQZFE::init(const QString& datafolder, int mode) {
    if (m_initialised) return;
    m_initialised = true;

    // The data files are shared with other programs and older installations: a record of another
    // size would misread every one of them.
    if (sizeof(qzstatus) != 472) alert(QStringLiteral("QZ-Status Size-Alert!"));
    if (sizeof(qzstatus2) != 256) alert(QStringLiteral("QZ-Status2 Size-Alert!"));
    if (sizeof(transport) != 108) alert(QStringLiteral("QZ-Transport Size-Alert!"));

    m_program->status.clearScreens();
    m_dbdir = datafolder;
    m_inidir = m_basic.inidir();  // also fills the base component's cache before any worker logs
    m_basic.setdbdir(datafolder);
    m_can->init(datafolder, EarliestRecordTime);
    m_live = mode != 0;

    // Without a data folder a server start has nothing to repair or recreate.
    if (mode == 2 && TQZ3xBasic::hasdatafolder(datafolder)) {
        // Server start, before any worker thread runs; each step copes with what the one before left.
        canfilehealth();
        eventfilehealth();
        fahrtfilehealth();
        // Without them the displays and the 3D view show nothing live: the program logs why.
        if (createstatusfiles() != 0)
            m_startproblems << QStringLiteral("The status file cannot be made: ") + m_createfailed;
        if (createprogfile() != 0)
            m_startproblems << QStringLiteral("The display-mirror file cannot be made: ") + m_createfailed;
    }
}

std::int64_t TQZFE::filesize(const RecordFile& file) {
    const std::int64_t size = file.size();
    return size < 0 ? 0 : size;
}

bool TQZFE::timecheck(TDateTime t) const {
    return t <= clock::now() + 2.0 && t >= EarliestRecordTime;
}

void TQZFE::shutdown() {
    std::lock_guard lock(m_threadsMutex);
    for (auto& [id, state] : m_threads) state->closeAll();
    m_program->closeAll();
    m_can->shutdown();
}

int TQZFE::replaceByCopy(const QString& path, const QString& copyPath,
                         const std::function<bool(RecordFile&)>& fill, const std::function<void()>& release) {
    RecordFile copy;
    if (!copy.open(copyPath, RecordFile::Mode::Create)) return 5;
    // Unsynced, a crash right after the rename could leave an empty file under the name.
    const bool ok = fill(copy) && ::fsync(copy.fd()) == 0;
    copy.close();
    release();
    if (!ok || !files::renameFile(copyPath, path)) {
        files::deleteFile(copyPath);
        return 5;
    }
    return 0;
}

void TQZFE::settleRepairCopies(const QString& folder, const QString& prefix, const QString& copyEnd,
                               const QString& originalEnd) {
    // The original is replaced only by a whole copy (renamed over it, or renamed after it was
    // deleted): with the original there, the copy is unfinished; without it, the copy is all there is.
    for (const QString& name : files::listFolder(folder, prefix + QLatin1Char('*') + copyEnd)) {
        const QString copy = folder + QLatin1Char('/') + name;
        const QString original = folder + QLatin1Char('/') + name.chopped(copyEnd.size()) + originalEnd;
        if (files::fileExists(original))
            files::deleteFile(copy);
        else
            files::renameFile(copy, original);
    }
}

int TQZFE::findDatedFile(const QString& folder, const QString& prefix, int mode, const QString& exactName,
                         QString& remembered, QString& path, unsigned allowedModes,
                         files::FolderListing* listing) {
    const QString bare = folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
    bool exists = false;
    if (listing) {
        (void)listing->names(bare, &exists);
    } else {
        exists = files::folderExists(bare);
    }
    if (!exists) {
        path = bare;
        return 4;
    }
    if (mode < 0 || mode > 4 || (allowedModes & (1u << mode)) == 0) {
        path = bare + QLatin1Char('/') + remembered;
        return 1;
    }
    const QStringList names = listing ? listing->last() : files::listFolder(bare, prefix + QLatin1Char('*'));
    QString stop;  // where the enumeration stopped
    bool found = false;
    if (!names.isEmpty()) {
        switch (mode) {
            case 0:
                stop = names.front();
                found = true;
                break;
            case 4:
                stop = names.back();
                found = true;
                break;
            case 2:
                for (const QString& name : names) {
                    stop = name;
                    if (name == exactName) {
                        found = true;
                        break;
                    }
                }
                break;
            case 1: {
                QString previous;
                for (const QString& name : names) {
                    if (name == remembered) {
                        if (!previous.isEmpty()) {
                            stop = previous;
                            found = true;
                        } else {
                            stop = name;
                        }
                        break;
                    }
                    previous = name;
                    stop = name;
                }
                break;
            }
            case 3: {
                bool met = false;
                for (const QString& name : names) {
                    stop = name;
                    if (met) {
                        found = true;
                        break;
                    }
                    if (name == remembered) met = true;
                }
                break;
            }
        }
    }
    remembered = stop;
    path = bare + QLatin1Char('/') + stop;
    return found ? 0 : 1;
}

}  // namespace kavlo
