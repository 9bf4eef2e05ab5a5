/** 语音模型: the OmniVoice environment and the user's own voices. */
import { Download, Eraser, LoaderCircle, Plus, RefreshCw, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";

import { FormField, PathField, TextInput } from "@/components/form";
import { VoiceRecorder } from "@/components/recorder";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { bridge, errorText, isDesktop } from "@/lib/bridge";
import { formatBytes } from "@/lib/format";
import { fileNameOf } from "@/lib/paths";
import { cn } from "@/lib/utils";
import { voiceReferenceSentence, type UserVoice } from "@/lib/voices";
import { shallowEqual, useJob, useStudio, useVoices, useWorkspace } from "@/state";

import { BUSY_HINT, PageErrorLine, SettingsCard } from "./SettingsCard";
import { omnivoiceStatusLabel, separatorInstalling, voiceInstalled } from "./settingsRules";

export function VoiceSection() {
  const { installVoice, checkVoiceModel } = useStudio();
  const omnivoice = useWorkspace((w) => w.omnivoice);
  const { busy, voiceJob } = useJob(
    (j) => ({ busy: j.busy, voiceJob: j.busy && j.progress.phase === "omnivoice" }),
    shallowEqual,
  );
  const installed = voiceInstalled(omnivoice);
  const status = voiceJob && !installed ? "正在安装" : omnivoiceStatusLabel(omnivoice);
  const icon = voiceJob ? (
    <LoaderCircle className="animate-spin" aria-hidden="true" />
  ) : installed ? (
    <RefreshCw />
  ) : (
    <Download />
  );
  return (
    <SettingsCard title="OmniVoice" status={status} statusReady={installed}>
      {installed ? (
        <span className="truncate text-xs text-muted-foreground" title={omnivoice!.home}>
          {omnivoice!.home}
        </span>
      ) : null}
      <PageErrorLine card={null} />
      <div>
        {installed ? (
          <Button
            type="button"
            variant="outline"
            disabled={busy}
            title={busy ? BUSY_HINT : undefined}
            onClick={() => void checkVoiceModel()}
          >
            {icon}
            检查模型更新
          </Button>
        ) : (
          <Button
            type="button"
            disabled={busy}
            title={busy ? BUSY_HINT : undefined}
            onClick={() => void installVoice()}
          >
            {icon}
            安装 OmniVoice
          </Button>
        )}
      </div>
      <UserVoiceList />
    </SettingsCard>
  );
}

/**
 * 配音缓存: the clips of earlier dubs (a dub after edits speaks only the
 * changed lines and takes the rest from there) and the separated
 * backgrounds; 清除缓存 empties both.
 */
export function DubCacheCard() {
  const busy = useJob((j) => j.busy);
  const [bytes, setBytes] = useState<number | null>(null);
  const [clearing, setClearing] = useState(false);
  const [said, setSaid] = useState<{ text: string; failed: boolean } | null>(null);
  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    bridge.dubCacheStatus().then(
      (status) => live && setBytes(status.bytes),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const clear = async () => {
    setClearing(true);
    try {
      const { freed } = await bridge.clearDubCache();
      setBytes(0);
      setSaid({ text: freed > 0 ? `已清除 ${formatBytes(freed)}` : "缓存已是空的", failed: false });
    } catch (failure) {
      setSaid({ text: errorText(failure), failed: true });
    } finally {
      setClearing(false);
    }
  };
  return (
    <SettingsCard title="配音缓存" status={bytes === null ? undefined : formatCacheSize(bytes)}>
      <p className="text-sm text-muted-foreground">
        配音时，每段语音都会留一份在缓存里；改过字幕再配音，只重新生成文字、音色、语速或模型变了的段落，其余直接沿用，只改时间的段落也只是重新对齐。去掉原人声时分离出的背景声也存在这里。
      </p>
      {said !== null ? (
        <p
          data-slot="dub-cache-said"
          className={cn("text-xs", said.failed ? "text-destructive" : "text-muted-foreground")}
        >
          {said.text}
        </p>
      ) : null}
      <div>
        <Button
          type="button"
          variant="outline"
          disabled={busy || clearing || bytes === 0}
          title={busy ? BUSY_HINT : undefined}
          onClick={() => void clear()}
        >
          {clearing ? <LoaderCircle className="animate-spin" aria-hidden="true" /> : <Eraser />}
          清除缓存
        </Button>
      </div>
    </SettingsCard>
  );
}

/** "已占用 12.3 MB", or "空" for an empty cache. */
function formatCacheSize(bytes: number): string {
  return bytes > 0 ? `已占用 ${formatBytes(bytes)}` : "空";
}

/** 人声分离: the voice separator, installed on its own into the voice environment. */
export function SeparatorCard() {
  const { installSeparator } = useStudio();
  const omnivoice = useWorkspace((w) => w.omnivoice);
  const { busy, installing } = useJob(
    (j) => ({ busy: j.busy, installing: separatorInstalling(j.busy, j.progress) }),
    shallowEqual,
  );
  const installed = omnivoice?.separator === true;
  const environment = voiceInstalled(omnivoice);
  return (
    <SettingsCard
      title="人声分离"
      status={installing ? "正在安装" : installed ? "已安装" : "未安装"}
      statusReady={installed}
    >
      <p className="text-sm text-muted-foreground">
        配音选择「保留背景声（去掉原人声）」时，用它去掉原视频里的说话声，保留音乐和音效（Demucs 的
        htdemucs 模型，有显卡时用显卡运行）。
      </p>
      {installed ? null : (
        <p className="text-sm text-muted-foreground">
          安装需要下载约 {formatBytes(omnivoice?.separatorBytes)}。
          {environment ? null : "请先安装 OmniVoice。"}
        </p>
      )}
      {installed ? null : (
        <div>
          <Button
            type="button"
            variant="outline"
            disabled={busy || !environment}
            title={busy ? BUSY_HINT : undefined}
            onClick={() => void installSeparator()}
          >
            {installing ? (
              <LoaderCircle className="animate-spin" aria-hidden="true" />
            ) : (
              <Download />
            )}
            安装人声分离
          </Button>
        </div>
      )}
    </SettingsCard>
  );
}

export function UserVoiceList() {
  const { addUserVoice, setVoiceRefText } = useStudio();
  const busy = useJob((j) => j.busy);
  const { userVoices, voiceDraftId } = useVoices(
    (v) => ({ userVoices: v.userVoices, voiceDraftId: v.voiceDraftId }),
    shallowEqual,
  );
  const draft = userVoices.find((v) => v.id === voiceDraftId) ?? null;
  return (
    <div data-slot="user-voices" className="flex flex-col gap-3 border-t border-border pt-3">
      <div className="flex items-center justify-between gap-3">
        <h3 className="text-sm font-medium">用户音色</h3>
        <Button type="button" size="sm" variant="outline" disabled={busy} onClick={addUserVoice}>
          <Plus />
          添加音色
        </Button>
      </div>
      {userVoices.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          可保存多条参考录音。配音和文本转语音里都能切换使用。
        </p>
      ) : (
        userVoices.map((voice) => (
          <UserVoiceCard key={voice.id} voice={voice} draft={voice.id === voiceDraftId} />
        ))
      )}
      {draft !== null ? (
        <div
          data-slot="voice-recording"
          className="flex flex-col gap-3 border-t border-border pt-3"
        >
          <div className="flex items-center justify-between gap-3">
            <p className="min-w-0 truncate text-sm text-muted-foreground">为「{draft.name}」录音</p>
            <Button
              type="button"
              size="sm"
              variant="ghost"
              disabled={busy}
              onClick={() => setVoiceRefText(voiceReferenceSentence)}
            >
              填入参考文字
            </Button>
          </div>
          <p className="rounded-lg border border-border bg-muted/40 px-3 py-2 text-base leading-relaxed">
            {voiceReferenceSentence}
          </p>
          {/* A new control for another voice: nothing of one voice's recording reaches the next. */}
          <VoiceRecorder key={draft.id} />
        </div>
      ) : userVoices.length > 0 ? (
        <p className="text-sm text-muted-foreground">
          点选一条音色旁的「编辑」，即可录音或更换参考音频。
        </p>
      ) : null}
    </div>
  );
}

function UserVoiceCard({ voice, draft }: { voice: UserVoice; draft: boolean }) {
  const {
    renameUserVoice,
    setVoiceDraftId,
    removeUserVoice,
    pickUserVoiceFile,
    clearUserVoice,
    setUserVoiceRefText,
  } = useStudio();
  const busy = useJob((j) => j.busy);
  // The name as typed: a voice keeps its last non-blank name, so the box may
  // be emptied while typing and shows the kept name again when left.
  const [typedName, setTypedName] = useState<string | null>(null);
  const hasFile = voice.path.trim() !== "";
  return (
    <div
      data-slot="user-voice"
      data-draft={draft ? "true" : "false"}
      className={cn(
        "flex flex-col gap-2 rounded-lg border border-border p-3",
        draft && "ring-2 ring-ring/60",
      )}
    >
      <div className="flex items-center gap-2">
        <Input
          aria-label="音色名称"
          value={typedName ?? voice.name}
          disabled={busy}
          className="h-8"
          onChange={(e) => {
            setTypedName(e.target.value);
            renameUserVoice(voice.id, e.target.value);
          }}
          onBlur={() => setTypedName(null)}
        />
        {draft ? (
          <span className="shrink-0 px-2 text-xs text-muted-foreground">正在编辑</span>
        ) : (
          <Button
            type="button"
            size="sm"
            variant="outline"
            disabled={busy}
            onClick={() => setVoiceDraftId(voice.id)}
          >
            编辑
          </Button>
        )}
        <Button
          type="button"
          size="icon-sm"
          variant="ghost"
          aria-label="删除音色"
          title="删除音色"
          disabled={busy}
          onClick={() => removeUserVoice(voice.id)}
        >
          <Trash2 />
        </Button>
      </div>
      <PathField
        value={hasFile ? voice.path : null}
        placeholder="选择大约 3 到 10 秒的录音"
        actionLabel="选择"
        onAction={() => void pickUserVoiceFile(voice.id)}
        onClear={hasFile ? () => clearUserVoice(voice.id) : undefined}
        disabled={busy}
      />
      {hasFile ? (
        <span className="truncate text-xs text-muted-foreground" title={voice.path}>
          {fileNameOf(voice.path)}
        </span>
      ) : null}
      <FormField label="参考音频里说的话">
        <TextInput
          value={voice.refText}
          placeholder="留空则自动识别"
          disabled={busy}
          onChange={(e) => setUserVoiceRefText(voice.id, e.target.value)}
        />
      </FormField>
    </div>
  );
}
