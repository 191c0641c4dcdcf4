/*
 * Builds ZIP bytes in memory and keeps them as files in the fixture folder. A ForgedMember goes
 * through LocalHeader and CentralHeader, which write its fields as given, so a wrong checksum or
 * method reaches the file unchanged. The archive is laid out as members, central directory and end
 * record, and Keep stores it under its name. A name already present is returned as it is, so
 * different contents need a different name. The overlap archive instead lets its members share
 * bytes, by quoting each header inside the deflate data of the member before it.
 */
#include "tests/support/zip_forge.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/fixture_dir.h"

namespace support {
namespace {

void Put16(std::string* out, uint32_t v) {
    // Low byte first, as ZIP and deflate store numbers; 0x1234 is written as 34 12, and bits above
    // 16 are dropped.
    out->push_back(static_cast<char>(v & 0xff));
    out->push_back(static_cast<char>((v >> 8) & 0xff));
}

void Put32(std::string* out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// What both headers of a member say alike, from "version needed" to the extra field's length.
void PutMemberFields(std::string* h, const ForgedMember& m, uint32_t compressed) {
    Put16(h, 20);
    Put16(h, 0);
    Put16(h, m.method);
    Put16(h, 0);
    Put16(h, 0);
    Put32(h, m.crc);
    Put32(h, compressed);
    Put32(h, m.size);
    Put16(h, static_cast<uint32_t>(m.name.size()));
    Put16(h, 0);
}

// The fixed part is 30 bytes, 4 of signature and 26 of member fields, so a four-character name
// gives a 34-byte header.
std::string LocalHeader(const ForgedMember& m) {
    std::string h;
    Put32(&h, 0x04034b50);
    PutMemberFields(&h, m, static_cast<uint32_t>(m.data.size()));
    return h + m.name;
}

std::string CentralHeader(const ForgedMember& m, uint32_t compressed, uint32_t offset) {
    std::string h;
    Put32(&h, 0x02014b50);
    Put16(&h, 20);
    PutMemberFields(&h, m, compressed);
    Put16(&h, 0);
    Put16(&h, 0);
    Put16(&h, 0);
    Put32(&h, 0);
    Put32(&h, offset);
    return h + m.name;
}

std::string EndRecord(size_t count, size_t central_bytes, size_t central_offset) {
    std::string e;
    Put32(&e, 0x06054b50);
    Put16(&e, 0);
    Put16(&e, 0);
    Put16(&e, static_cast<uint32_t>(count));
    Put16(&e, static_cast<uint32_t>(count));
    Put32(&e, static_cast<uint32_t>(central_bytes));
    Put32(&e, static_cast<uint32_t>(central_offset));
    Put16(&e, 0);
    return e;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Written under a temporary name and renamed, so parallel test programs never see half a file.
std::string Keep(const std::string& name, const std::string& bytes) {
    const std::string path = FixtureDir() + "/" + name;
    if (access(path.c_str(), F_OK) == 0) return path;
    const std::string temp = path + ".part." + std::to_string(getpid());
    {
        // The inner scope closes the stream, and so flushes it, before the file is renamed into
        // place.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) throw std::runtime_error("cannot write " + temp);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot keep " + path);
    return path;
}

// Raw deflate of `bytes` zeros, taken out of gzip's framing (10-byte header, 8-byte trailer).
std::string DeflatedZeros(size_t bytes) {
    const std::string gz = MakeFixture("zeros_" + std::to_string(bytes) + ".gz",
                                       "(head -c " + std::to_string(bytes) + " /dev/zero | gzip -9 -n > {out})");
    const std::string all = ReadAll(gz);
    if (all.size() < 18) throw std::runtime_error("short gzip output");
    return all.substr(10, all.size() - 18);
}

}  // namespace

uint32_t Crc32(const std::string& bytes, uint32_t crc) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The crc passed in is a finished checksum, 0 for none; inverting it restores the running
    // state, so Crc32(b, Crc32(a)) equals the checksum of a followed by b.
    crc = ~crc;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
    return ~crc;
}

ForgedMember StoredMember(const std::string& name, const std::string& content) {
    ForgedMember m;
    m.name = name;
    m.data = content;
    m.crc = Crc32(content);
    m.size = static_cast<uint32_t>(content.size());
    return m;
}

std::string ForgeZip(const std::string& name, const std::vector<ForgedMember>& members) {
    std::string body;
    std::string central;
    for (const ForgedMember& m : members) {
        // Taken before the member is appended, body.size() is the offset of its local header.
        central += CentralHeader(m, static_cast<uint32_t>(m.data.size()), static_cast<uint32_t>(body.size()));
        body += LocalHeader(m) + m.data;
    }
    return Keep(name, body + central + EndRecord(members.size(), central.size(), body.size()));
}

std::string OverlapBombZip(const std::string& name, int files, size_t kernel_bytes) {
    const std::string cached = FixtureDir() + "/" + name;
    // Looked up first because the archive is costly to build; Keep would only notice the file
    // after the work.
    if (access(cached.c_str(), F_OK) == 0) return cached;
    const std::string kernel = DeflatedZeros(kernel_bytes);
    const std::string zeros(kernel_bytes, '\0');
    // Built from the last member back: member i's data is a stored block quoting member i+1's
    // header, then member i+1's data, down to the kernel.
    std::vector<ForgedMember> members(static_cast<size_t>(files));
    std::vector<std::string> headers(members.size());
    std::string data = kernel;
    std::string quoted;  // the headers member i unpacks before the zeros
    for (int i = files - 1; i >= 0; --i) {
        ForgedMember& m = members[static_cast<size_t>(i)];
        m.name = std::to_string(1000 + i);
        m.method = 8;
        // crc(quoted + zeros): the zeros' table run continued from the quoted bytes' state.
        m.crc = Crc32(zeros, Crc32(quoted));
        // With three files and 34-byte headers, the last member unpacks to the kernel's size, the
        // middle one to 34 bytes more and the first to 68 more.
        m.size = static_cast<uint32_t>(quoted.size() + kernel_bytes);
        m.data = data;
        headers[static_cast<size_t>(i)] = LocalHeader(m);
        if (i == 0) break;
        const std::string& h = headers[static_cast<size_t>(i)];
        // A zero byte opens a stored block that is not the last, then come its length and the
        // length's complement: 34 is 0x0022, followed by 0xffdd.
        std::string block(1, '\0');
        Put16(&block, static_cast<uint32_t>(h.size()));
        Put16(&block, static_cast<uint32_t>(h.size()) ^ 0xffff);
        data = block + h + data;
        quoted = h + quoted;
    }
    std::string body = headers[0] + data;
    std::string central;
    uint32_t offset = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        central += CentralHeader(members[i], static_cast<uint32_t>(members[i].data.size()), offset);
        // 34-byte headers put the members at offsets 0, 39 and 78.
        offset += static_cast<uint32_t>(headers[i].size()) + 5;  // the next header follows this stored-block head
    }
    return Keep(name, body + central + EndRecord(members.size(), central.size(), body.size()));
}

}  // namespace support
