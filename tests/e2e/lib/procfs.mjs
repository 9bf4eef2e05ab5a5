// Reading other processes in /proc. A process may end at any moment: between
// the listing of /proc and the opening of its files, or while one is read
// (the kernel then answers ESRCH, or ENOENT once it is reaped). These readers
// take that as "gone" and never throw, so a walk counts what it could read.
import fs from 'node:fs';

// The text of /proc/<pid>/<name>, or null when it cannot be read (the
// process is gone or going, or the file is not ours to read).
export function readProcFile(pid, name) {
  try {
    return fs.readFileSync(`/proc/${pid}/${name}`, 'utf8');
  } catch {
    return null;
  }
}

// The processes listed in /proc now (some may be gone by the time they are read).
export function processIds() {
  return fs
    .readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number);
}

// { pid, comm, state, ppid, fields } of a process (fields: those after the
// name, the state first), or null when it is gone. The
// command name may hold blanks and parentheses: the fields are read after the
// last ')'.
export function procStat(pid) {
  const stat = readProcFile(pid, 'stat');
  if (stat === null) return null;
  const close = stat.lastIndexOf(')');
  const fields = stat.slice(close + 2).split(' ');
  return { pid, comm: stat.slice(stat.indexOf('(') + 1, close), state: fields[0], ppid: Number(fields[1]), fields };
}

// Every process of the machine that could be read, as procStat gives it.
export function processes() {
  return processIds()
    .map(procStat)
    .filter((p) => p !== null);
}

// The command name of a process (its first 15 bytes), or null when it is gone.
export function comm(pid) {
  return readProcFile(pid, 'comm')?.trim() ?? null;
}

// The children of `pid`, their children and so on; a process that ends
// meanwhile has none.
export function descendants(pid) {
  const all = [];
  const queue = [pid];
  while (queue.length > 0) {
    const next = queue.shift();
    const children = (readProcFile(next, `task/${next}/children`) ?? '').trim().split(/\s+/).filter(Boolean).map(Number);
    all.push(...children);
    queue.push(...children);
  }
  return all;
}

// The CPU time, user and system, a process has spent so far in ms (USER_HZ is
// 100); NaN for no process or one that is gone.
export function cpuMs(pid) {
  if (pid === null || pid === undefined) return NaN;
  const stat = procStat(pid);
  if (stat === null) return NaN;
  return (Number(stat.fields[11]) + Number(stat.fields[12])) * 10;
}
