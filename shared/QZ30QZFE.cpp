#include "shared/QZ30QZFE.h"

#include <QtGlobal>

#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "shared/QZ30QZFEState.h"

namespace kavlo {

TQZFE* QZFE = nullptr;

namespace {

std::atomic<std::uint64_t> g_nextInstance{1};

// The calling thread's state of the front end it used last: saves the map look-up per call.
struct ThreadCache {
    std::uint64_t instance = 0;
    TQZFE::ThreadState* state = nullptr;
};
thread_local ThreadCache t_cache;

}  // namespace

TQZFE::TQZFE()
    : m_can(std::make_unique<TQZ3xCAN>()),
      m_program(std::make_unique<ProgramState>()),
      m_instance(g_nextInstance.fetch_add(1)) {}

TQZFE::~TQZFE() {
    if (t_cache.instance == m_instance) t_cache = {};
}

TQZFE::ThreadState& TQZFE::threadState() {
    if (t_cache.instance == m_instance) return *t_cache.state;
    std::lock_guard lock(m_threadsMutex);
    auto& slot = m_threads[std::this_thread::get_id()];
    if (!slot) slot = std::make_unique<ThreadState>();
    t_cache = {m_instance, slot.get()};
    return *slot;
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

    if (mode == 2) {
        // Server start, before any worker thread runs; each step copes with what the one before left.
        canfilehealth();
        eventfilehealth();
        fahrtfilehealth();
        createstatusfiles();
        createprogfile();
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

int TQZFE::findDatedFile(const QString& folder, const QString& prefix, int mode, const QString& exactName,
                         QString& remembered, QString& path, unsigned allowedModes) {
    const QString bare = folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
    if (!files::folderExists(bare)) {
        path = bare;
        return 4;
    }
    if (mode < 0 || mode > 4 || (allowedModes & (1u << mode)) == 0) {
        path = bare + QLatin1Char('/') + remembered;
        return 1;
    }
    const QStringList names = files::listFolder(bare, prefix + QLatin1Char('*'));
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
