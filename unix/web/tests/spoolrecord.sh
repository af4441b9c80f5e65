# Sourced by the recorder's shell tests: a record as a daemon stores it,
# written beside and then renamed into place, with the file's time at the
# receive time.
#   put_record SPOOL NAME HOST RECV UPTIME [LINE:USER:LOGIN[:IDLE] ...]
put_record() {
  python3 - "$@" <<'PY'
import os, struct, sys
spool, name, host, recv, uptime = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
data = struct.pack('<BBhii32s3ii', 1, 1, 0, uptime, recv, host.encode(), 1, 2, 3, 0)
for entry in sys.argv[6:]:
    line, user, login, *idle = entry.split(':')
    data += struct.pack('<8s8sii', line.encode(), user.encode(), int(login), int(idle[0]) if idle else 0)
tmp = os.path.join(spool, '.' + name + '.new')
with open(tmp, 'wb') as f:
    f.write(data)
os.utime(tmp, (recv, recv))
os.rename(tmp, os.path.join(spool, name))
PY
}
