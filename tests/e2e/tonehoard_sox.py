"""tonehoard against sox: WAV files that sox makes (rates, bit depths,
channel counts and encodings) go into a bank; each sample cut back out of the
bank by its directory record is byte-identical to its file, bar the zero
padding to 16 bytes, and sox reads it as it reads the file. The bank is then
unpacked by tonehoard itself, each unpacked file is read by sox as its
source is, and the unpacked list packs back into the very same bank.

    tonehoard_sox.py <e2e-config.json>

The bank is decoded here from its layout alone: the trailer pointer in the
last four bytes, the footer, the 32-byte directory records.
"""

import os
import struct

from e2e_support import (check, check_equal, main_guard, need_tools, parse_config,
                         read_bytes, run, scratch_folder)

# name, sfxid, sox output options, length in seconds
SAMPLES = [
    ("u8_8k_mono.wav", 1, ["-r", "8000", "-b", "8", "-e", "unsigned-integer", "-c", "1"], "0.0507"),
    ("s16_11k_st.wav", 2, ["-r", "11025", "-b", "16", "-c", "2"], "0.03"),
    ("s24_22k_mono.wav", 3, ["-r", "22050", "-b", "24", "-c", "1"], "0.021"),
    ("s16_44k_st.wav", 4, ["-r", "44100", "-b", "16", "-c", "2"], "0.1"),
    ("s32_48k_mono.wav", 5, ["-r", "48000", "-b", "32", "-c", "1"], "0.013"),
    ("f32_96k_st.wav", 6, ["-r", "96000", "-b", "32", "-e", "floating-point", "-c", "2"], "0.01"),
    ("s16_44k_6ch.wav", 7, ["-r", "44100", "-b", "16", "-c", "6"], "0.005"),
    ("alaw_8k.wav", 8, ["-r", "8000", "-e", "a-law", "-c", "1"], "0.0333"),
    ("ima_22k.wav", 300, ["-r", "22050", "-e", "ima-adpcm", "-c", "1"], "0.05"),
]
# A second entry for the first file: stored once, two records.
DUPLICATE = ("u8_8k_mono.wav", -1)

RECORD = struct.Struct("<18sIIIBB")
TRAILER_BYTES = 238


def sox_info(path, cwd):
    """What sox reads from a file: rate, channels, precision, encoding, samples."""
    return {flag: run(["sox", "--i", flag, path], cwd)[1].strip()
            for flag in ("-r", "-c", "-p", "-e", "-s")}


def bank_records(bank):
    """The directory records of a bank, found from its trailer."""
    check(len(bank) >= TRAILER_BYTES + 32, f"bank of {len(bank)} bytes is too short")
    trailer = struct.unpack_from("<I", bank, len(bank) - 4)[0]
    check_equal(len(bank), trailer + TRAILER_BYTES, "bank length against its trailer pointer")
    footer = struct.unpack_from("<19I", bank, trailer + 18 + 144)
    directory, directory_size = footer[4], footer[5]
    check_equal(directory + directory_size, trailer, "directory end against the trailer")
    check(directory_size % 32 == 0, f"directory size {directory_size}")
    records = [RECORD.unpack_from(bank, directory + 32 * i) for i in range(directory_size // 32)]
    check_equal(records[0][3], trailer, "record 0's size field")
    return records[1:], directory


def check_bank(folder, entries):
    bank = read_bytes(os.path.join(folder, "bank.dat"))
    records, data_end = bank_records(bank)
    check_equal(len(records), len(entries), "directory records")
    for (name, sfxid), (raw_name, offset, zero22, size, stored_sfxid, zero31) in zip(entries,
                                                                                  records):
        wav = read_bytes(os.path.join(folder, "wav", name))
        what = f"{name} (sfxid {sfxid})"
        check_equal(raw_name.rstrip(b"\0").decode("ascii"), name[:17], f"bank name of {what}")
        check_equal((zero22, stored_sfxid, zero31), (0, sfxid & 0xFF, 0), f"fields of {what}")
        check_equal(size, (len(wav) + 15) & ~15, f"size of {what}")
        check(offset % 16 == 0 and offset + size <= data_end, f"offset {offset} of {what}")
        cut = bank[offset:offset + size]
        check(cut[:len(wav)] == wav, f"{what}: the bytes in the bank differ from the file")
        check(cut[len(wav):] == bytes(size - len(wav)), f"{what}: padding is not zero")
        with open(os.path.join(folder, "cut.wav"), "wb") as f:
            f.write(cut)
        check_equal(sox_info("cut.wav", folder), sox_info(os.path.join("wav", name), folder),
                    f"sox --i of {what} cut out of the bank")
    first, duplicate = records[0], records[-1]
    check_equal(duplicate[1], first[1], "the duplicate entry's offset")


def check_unpacked(config, folder, entries):
    """tonehoard -x bank.dat writes bank/ with one file per distinct sample
    and bank/bank.txt; packing that list again gives bank.dat byte for byte."""
    _, out, err = run(config.tonehoard + ["-x", "bank.dat"], folder)
    check_equal(out.replace("\r\n", "\n"), 'Unpacking DAT file "bank.dat".\n', "tonehoard -x output")
    check_equal(err, "", "tonehoard -x errors")
    names = sorted({name for name, _ in entries})
    check_equal(sorted(os.listdir(os.path.join(folder, "bank"))), sorted(names + ["bank.txt"]),
                "the unpacked folder")
    for name in names:
        check_equal(sox_info(os.path.join("bank", name), folder), sox_info(os.path.join("wav", name), folder),
                    f"sox --i of the unpacked {name}")
    _, out, _ = run(config.tonehoard + ["-o", "again.dat", "bank/bank.txt"], folder)
    check_equal(out.replace("\r\n", "\n"), 'Saving DAT file "again.dat".\n', "packing the unpacked list")
    check(read_bytes(os.path.join(folder, "again.dat")) == read_bytes(os.path.join(folder, "bank.dat")),
          "the unpacked list packs into another bank")
    _, listing, _ = run(config.tonehoard + ["-l", "bank.dat"], folder)
    lines = listing.replace("\r\n", "\n").splitlines()
    check_equal(len(lines), len(entries) + 2, "lines of tonehoard -l")
    check_equal(lines[-1], f"{len(entries)} records, {len(names)} samples, "
                f"{os.path.getsize(os.path.join(folder, 'bank.dat')) - 32 * (len(entries) + 1) - TRAILER_BYTES} "
                "bytes of sample data", "summary of tonehoard -l")


def step(config):
    need_tools("sox")
    folder = scratch_folder("sox")
    os.makedirs(os.path.join(folder, "wav"))
    for name, _, options, seconds in SAMPLES:
        run(["sox", "-n", *options, os.path.join("wav", name), "synth", seconds, "sine", "300-3300"],
            folder)
    entries = [(name, sfxid) for name, sfxid, _, _ in SAMPLES] + [DUPLICATE]
    lengths = [os.path.getsize(os.path.join(folder, "wav", name)) for name, _, _, _ in SAMPLES]
    check(any(length % 16 for length in lengths), f"no sample needs padding: {lengths}")
    with open(os.path.join(folder, "wav", "list.txt"), "w", encoding="ascii", newline="\n") as f:
        f.write("samples made by sox\n")
        f.writelines(f"{name} {sfxid}\n" for name, sfxid in entries)
    _, out, _ = run(config.tonehoard + ["wav/list.txt", "-o", "bank.dat"], folder)
    check_equal(out.replace("\r\n", "\n"), 'Saving DAT file "bank.dat".\n', "tonehoard output")
    check_bank(folder, entries)
    check_unpacked(config, folder, entries)


if __name__ == "__main__":
    main_guard(lambda: step(parse_config()))
