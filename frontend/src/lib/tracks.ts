/** How the page names a video's embedded subtitle tracks. */

const SEPARATOR = " · ";

/**
 * A track's name with its language said once: the back end names a track by
 * its language and its title ("中文 · Chinese"), and a title that is the
 * language's own name again ("中文 · 中文") adds nothing.
 */
export function trackLabel(name: string): string {
  const at = name.indexOf(SEPARATOR);
  if (at < 0) return name;
  const language = name.slice(0, at);
  const title = name.slice(at + SEPARATOR.length);
  return language.trim().toLowerCase() === title.trim().toLowerCase() ? language : name;
}
