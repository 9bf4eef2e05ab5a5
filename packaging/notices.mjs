// Writes the package's copyright file: the fixed part, then every npm package
// that the built page contains (the lockfile's non-development packages) with
// its version, licence and licence text.
// usage: node notices.mjs <copyright> <package-lock.json> <node_modules> <output>
import fs from 'node:fs';
import path from 'node:path';

const [head, lockfile, modules, output] = process.argv.slice(2);
// Licences that every Debian system has in full: named, not copied.
const commonLicences = '/usr/share/common-licenses';
const lock = JSON.parse(fs.readFileSync(lockfile, 'utf8'));
const parts = [fs.readFileSync(head, 'utf8').trimEnd()];

for (const [key, entry] of Object.entries(lock.packages ?? {})) {
  if (!key.startsWith('node_modules/') || entry.dev || entry.devOptional) continue;
  const name = key.slice('node_modules/'.length);
  const folder = path.join(modules, name);
  const licenceFile = fs.existsSync(folder)
    ? fs.readdirSync(folder).find((file) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(file))
    : undefined;
  const common = entry.license && fs.existsSync(path.join(commonLicences, entry.license));
  const text = common
    ? `The full text is in ${commonLicences}/${entry.license}.`
    : licenceFile
      ? fs.readFileSync(path.join(folder, licenceFile), 'utf8').trimEnd()
      : '';
  const indented = text
    .split('\n')
    .map((line) => (line.trim() ? `  ${line.trimEnd()}` : ''))
    .join('\n');
  parts.push(`${name} ${entry.version}\nLicence: ${entry.license ?? 'see the package'}${indented ? `\n\n${indented}` : ''}`);
}

fs.mkdirSync(path.dirname(output), { recursive: true });
fs.writeFileSync(output, `${parts.join('\n\n')}\n`);
