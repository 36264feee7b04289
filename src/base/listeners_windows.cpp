// The listener table from the IP helper's owner tables (IPv4 and IPv6), and the processes of a
// child's job.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>

#include "base/listeners.h"
#include "base/win32.h"
#include "process_handles.h"

namespace base::net {

namespace {

// GetExtendedTcpTable fills the buffer or says how large it must be; the table may grow between
// the two calls, so it is asked again.
Result<std::vector<char>> ownerTable(ULONG family, TCP_TABLE_CLASS kind) {
    std::vector<char> buffer(16 * 1024);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The call overwrites size with the bytes it needs, so each attempt sets it from the
        // buffer's real length again.
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, kind, 0);
        if (rc == NO_ERROR) return buffer;
        if (rc != ERROR_INSUFFICIENT_BUFFER) return fail(win32::systemError("listener table", "", rc));
        // The 4096 spare bytes leave room for connections opened between this call and the next.
        buffer.resize(size + 4096);
    }
    // Eight attempts bound the loop: a table that outgrows the buffer each time ends in an error,
    // not in an endless retry.
    return fail(Error("listener table: it kept growing"));
}

// The row keeps the port in its low 16 bits in network order, and the mask drops the upper half.
// Port 8080 is 0x1F90; it is read from the row as 0x901F, and ntohs turns it back into 0x1F90.
int portOf(DWORD networkOrder) { return ntohs(static_cast<u_short>(networkOrder & 0xffff)); }

// What is left of a closed connection: no program holds it any more.
bool closedState(DWORD state) {
    return state == MIB_TCP_STATE_TIME_WAIT || state == MIB_TCP_STATE_CLOSED || state == MIB_TCP_STATE_DELETE_TCB;
}

}  // namespace

// Both families must be read: if either table fails, the whole call fails and the rows gathered so
// far are dropped.
Result<std::vector<Listener>> listeners() {
    std::vector<Listener> out;
    auto v4 = ownerTable(AF_INET, TCP_TABLE_OWNER_PID_LISTENER);
    if (!v4) return fail(std::move(v4.error()));
    const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table4->table[i];
        if (row.dwState != MIB_TCP_STATE_LISTEN) continue;
        Listener l;
        std::memcpy(l.address.data(), &row.dwLocalAddr, 4);
        l.port = portOf(row.dwLocalPort);
        l.owner = row.dwOwningPid;
        out.push_back(l);
    }
    auto v6 = ownerTable(AF_INET6, TCP_TABLE_OWNER_PID_LISTENER);
    if (!v6) return fail(std::move(v6.error()));
    const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table6->table[i];
        if (row.dwState != MIB_TCP_STATE_LISTEN) continue;
        Listener l;
        l.ipv6 = true;
        std::memcpy(l.address.data(), row.ucLocalAddr, 16);
        l.port = portOf(row.dwLocalPort);
        l.owner = row.dwOwningPid;
        out.push_back(l);
    }
    return out;
}

// Asks for the rows of every state, where listeners() asks for listening ones;
// loopbackPortHeldByAnother judges from the result whether a port is taken.
Result<std::vector<TcpSocket>> tcpSockets() {
    std::vector<TcpSocket> out;
    auto v4 = ownerTable(AF_INET, TCP_TABLE_OWNER_PID_ALL);
    if (!v4) return fail(std::move(v4.error()));
    const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table4->table[i];
        TcpSocket s;
        std::memcpy(s.local.address.data(), &row.dwLocalAddr, 4);
        s.local.port = portOf(row.dwLocalPort);
        s.local.owner = row.dwOwningPid;
        s.closed = closedState(row.dwState);
        out.push_back(s);
    }
    auto v6 = ownerTable(AF_INET6, TCP_TABLE_OWNER_PID_ALL);
    if (!v6) return fail(std::move(v6.error()));
    const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table6->table[i];
        TcpSocket s;
        s.local.ipv6 = true;
        std::memcpy(s.local.address.data(), row.ucLocalAddr, 16);
        s.local.port = portOf(row.dwLocalPort);
        s.local.owner = row.dwOwningPid;
        s.closed = closedState(row.dwState);
        out.push_back(s);
    }
    return out;
}

// The owners are process ids here, the same value listeners() puts in Listener::owner, so the two
// can be matched. A process that was not started, has no handles or has ended gives an empty set,
// not an error.
Result<std::set<uint64_t>> socketOwnersOf(const Process& process) {
    std::set<uint64_t> out;
    ProcessHandles* h = process.handles.get();
    if (!process.started() || h == nullptr) return out;
    if (WaitForSingleObject(h->process, 0) == WAIT_OBJECT_0) return out;
    // Without a job there is no list of children to ask for, so the child stands alone.
    if (h->job == nullptr) {
        out.insert(static_cast<uint64_t>(process.pid));
        return out;
    }
    // The list's header and room for the ids; asked again with more room while it does not fit.
    std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 64 * sizeof(ULONG_PTR));
    for (;;) {
        // Taken anew on each pass, because resize may move the buffer.
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        if (QueryInformationJobObject(h->job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()), nullptr) ||
            GetLastError() == ERROR_MORE_DATA) {
            // ERROR_MORE_DATA still fills in the counts, so a short list shows here. With 100
            // processes assigned and fewer listed, the buffer grows to hold 116 ids after the
            // header; the 16 spare ones allow for processes started before the next query.
            if (list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses) {
                buffer.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + (list->NumberOfAssignedProcesses + 16) * sizeof(ULONG_PTR));
                continue;
            }
            for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) out.insert(static_cast<uint64_t>(list->ProcessIdList[i]));
            return out;
        }
        return fail(win32::systemError("job processes", std::to_string(process.pid), GetLastError()));
    }
}

}  // namespace base::net
