/**
 * The rules of the "AI 服务" card: the form the user edits, what a save
 * sends, how the stored key and the service in use read. The key itself never
 * comes from the back end: the form holds only what the user typed.
 */
import type { AiServiceChange, AiServiceMode, AiServiceStatus, AiServiceTest } from "./types";

export const ACCOUNT_MODE_LABEL = "账号服务";
export const OWN_MODE_LABEL = "自己的服务（OpenAI 兼容）";
export const DEFAULT_CHUNK_CHARS = 3500;

export interface AiServiceForm {
  mode: AiServiceMode;
  baseUrl: string;
  model: string;
  /** As typed: a whole number is expected. */
  chunkChars: string;
  /** A new key as typed; "" keeps the stored one unless `clearKey`. */
  keyText: string;
  /** The stored key is to be removed by the next save. */
  clearKey: boolean;
}

export function formFromStatus(status: AiServiceStatus): AiServiceForm {
  return {
    mode: status.mode,
    baseUrl: status.baseUrl,
    model: status.model,
    chunkChars: String(status.chunkChars),
    keyText: "",
    clearKey: false,
  };
}

/** The choices in the order offered: without an account service in the build, the own service first. */
export function modeOptions(accountBuiltIn: boolean): { value: AiServiceMode; label: string }[] {
  const account = { value: "account" as const, label: ACCOUNT_MODE_LABEL };
  const own = { value: "own" as const, label: OWN_MODE_LABEL };
  return accountBuiltIn ? [account, own] : [own, account];
}

/** Whether saving would change anything. */
export function formChanged(form: AiServiceForm, status: AiServiceStatus): boolean {
  const saved = formFromStatus(status);
  return (
    form.mode !== saved.mode ||
    form.baseUrl.trim() !== saved.baseUrl ||
    form.model.trim() !== saved.model ||
    form.chunkChars.trim() !== saved.chunkChars ||
    form.keyText.trim() !== "" ||
    (form.clearKey && status.hasKey)
  );
}

export type ChangeOrError = { ok: true; change: AiServiceChange } | { ok: false; error: string };

/** What a save sends: a typed key replaces the stored one, a cleared one removes it, else it is kept. */
export function serviceChange(form: AiServiceForm): ChangeOrError {
  const chunk = form.chunkChars.trim();
  if (!/^\d{1,7}$/.test(chunk)) return { ok: false, error: "每段字数需要填写整数，例如 3500" };
  const typedKey = form.keyText.trim();
  return {
    ok: true,
    change: {
      mode: form.mode,
      baseUrl: form.baseUrl.trim(),
      model: form.model.trim(),
      chunkChars: Number(chunk),
      apiKey: typedKey !== "" ? typedKey : form.clearKey ? "" : null,
    },
  };
}

/** The key field's placeholder: what is stored, or that a local server needs none. */
export function keyPlaceholder(status: AiServiceStatus, form: AiServiceForm): string {
  if (form.clearKey && status.hasKey) return "保存后删除已保存的 API Key";
  if (status.hasKey) return `已保存 ••••${status.keyHint}`;
  return "本机的服务（如 Ollama）可以不填";
}

/** The line of the account card that says which service the AI tidy uses. */
export function serviceInUse(status: AiServiceStatus): string {
  if (status.mode === "account") return `AI 整理使用：${ACCOUNT_MODE_LABEL}`;
  if (status.baseUrl === "" || status.model === "")
    return "AI 整理使用：自己的服务（尚未填写地址和模型）";
  return `AI 整理使用：自己的服务 · ${status.model}`;
}

/** The answer of 测试连接 in a line. */
export function testResultLine(result: AiServiceTest): string {
  return `连接成功：模型 ${result.model} 回复「${result.reply}」`;
}
