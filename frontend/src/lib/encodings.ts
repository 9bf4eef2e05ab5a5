/** What the page tells of the encodings subtitle files are read in; their names come from the back end. */

/** An encoding other than those of Unicode: a file read in it may have been read wrongly. */
export function isLegacyEncoding(encoding: string | undefined | null): encoding is string {
  return typeof encoding === "string" && encoding !== "" && !encoding.startsWith("UTF-");
}

/**
 * The load notice's words on a file read in a legacy encoding, by its
 * Chinese name, and on the encodings that read it about as well.
 */
export function readEncodingText(label: string, closeLabels: readonly string[] = []): string {
  const close = closeLabels.length > 0 ? `，也可能是 ${closeLabels.join("、")}` : "";
  return `字幕按 ${label} 编码读取${close}。`;
}

export const REOPEN_IN_ENCODING_TEXT = "以其他编码重新打开…";
