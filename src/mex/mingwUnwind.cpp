// Arvel.mexw32 (mingw-w64 i686, DWARF unwind tables) carries libgcc's
// unwinder statically and throws and catches its own exceptions with it:
// std::bad_alloc when memory runs out, which the gateway turns into the
// "Out of memory" report. That unwinder finds a frame's unwind table only
// among the tables registered with it.
//
// When the module is loaded, the compiler's startup code registers the
// module's table (its .eh_frame section) with the shared libgcc,
// libgcc_s_dw2-1.dll, instead of the module's own unwinder, whenever the
// process has that DLL loaded (a mingw program, or another mingw module):
// the host's exceptions can then pass the module's frames, but the module's
// own unwinder knows no table, and the first exception the module throws
// ends the process in std::terminate. So in that case the table is
// registered with the module's own unwinder as well, and withdrawn when the
// module is unloaded. Where the shared libgcc is absent (MATLAB), the
// startup code has already registered it there, and nothing is done.
#if defined(__MINGW32__) && defined(__i386__) && !defined(__SEH__) && \
    !defined(__USING_SJLJ_EXCEPTIONS__)

#include <windows.h>

#include <cstdint>
#include <cstring>

extern "C" {
// libgcc's registration of an unwind table (unwind-dw2-fde.h).
void __register_frame_info(const void* begin, void* object);
void* __deregister_frame_info(const void* begin);
}

namespace {

// libgcc's struct object, which the registration keeps: six or seven
// pointer-sized fields, depending on the release; given room for more.
struct FrameObject {
    void* fields[16];
};

FrameObject frameObject;
const void* registeredTable = nullptr;

// The start of this module's .eh_frame section, found in its section
// headers. The linker writes a name longer than eight characters as "/N",
// an offset into the file's string table, which is not loaded; of the
// sections so named, only .eh_frame stays in memory (the others are
// debugging sections, marked discardable). A module without a string table
// has the name cut to ".eh_fram". The section must begin with a CIE (a
// length, a CIE id of 0, version 1), or nothing is registered.
const void* ownUnwindTable()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ownUnwindTable), &self))
        return nullptr;
    const auto* base = reinterpret_cast<const unsigned char*>(self);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto* section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const unsigned char*>(&nt->OptionalHeader) +
        nt->FileHeader.SizeOfOptionalHeader);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        char name[IMAGE_SIZEOF_SHORT_NAME + 1] = {};
        std::memcpy(name, section->Name, IMAGE_SIZEOF_SHORT_NAME);
        const bool longName = name[0] == '/';
        const bool cutName = std::strcmp(name, ".eh_fram") == 0;
        const bool loaded =
            (section->Characteristics & IMAGE_SCN_MEM_DISCARDABLE) == 0 &&
            (section->Characteristics & IMAGE_SCN_CNT_INITIALIZED_DATA) != 0;
        if (!(longName || cutName) || !loaded || section->Misc.VirtualSize < 9)
            continue;
        const unsigned char* table = base + section->VirtualAddress;
        std::uint32_t length = 0, id = 0;
        std::memcpy(&length, table, 4);
        std::memcpy(&id, table + 4, 4);
        if (length == 0 || id != 0 || table[8] != 1) return nullptr;
        return table;
    }
    return nullptr;
}

struct OwnUnwindTable {
    OwnUnwindTable()
    {
        if (GetModuleHandleA("libgcc_s_dw2-1.dll") == nullptr) return;
        registeredTable = ownUnwindTable();
        if (registeredTable != nullptr)
            __register_frame_info(registeredTable, &frameObject);
    }
    ~OwnUnwindTable()
    {
        if (registeredTable != nullptr) __deregister_frame_info(registeredTable);
    }
};

OwnUnwindTable ownUnwindTableRegistration;

}  // namespace

#endif
