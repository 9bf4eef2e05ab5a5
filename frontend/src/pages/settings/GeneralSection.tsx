/** 通用: the one-click set-up, the download folder and proxy, the subtitle limits, the default logo. */
import { Download, LoaderCircle } from "lucide-react";
import { useState } from "react";

import { FormField, PathField, SwitchRow, TextInput } from "@/components/form";
import { Button } from "@/components/ui/button";
import { DEFAULT_LIMITS, LIMIT_RANGES, type CueLimits } from "@/lib/readingSpeed";
import { cn } from "@/lib/utils";
import { shallowEqual, useJob, useSettings, useStudio, useWorkspace } from "@/state";

import { BUSY_HINT, PageErrorLine, SettingsCard, StatusList, StatusRow } from "./SettingsCard";
import { oneClickSetup, setupRunning } from "./settingsRules";

export function GeneralSection() {
  return (
    <>
      <OneClickSetupSection />
      <DownloadCard />
      <CueLimitsCard />
      <LogoCard />
    </>
  );
}

export function OneClickSetupSection() {
  const { installSetup } = useStudio();
  const { tools, omnivoice } = useWorkspace(
    (w) => ({ tools: w.tools, omnivoice: w.omnivoice }),
    shallowEqual,
  );
  const { busy, progress } = useJob((j) => ({ busy: j.busy, progress: j.progress }), shallowEqual);
  const setup = oneClickSetup(tools, omnivoice);
  const running = setupRunning(busy, progress);
  return (
    <SettingsCard
      title="一键安装"
      status={setup.ready ? "已就绪" : "未完成"}
      statusReady={setup.ready}
    >
      <p className="text-sm text-muted-foreground">
        一次装好下载和导出用的
        yt-dlp、ffmpeg，以及中文配音的语音模型。语音模型较大，安装时请保持网络畅通。
      </p>
      <StatusList>
        {setup.rows.map((row) => (
          <StatusRow key={row.name} name={row.name} state={row.state} ready={row.ready} />
        ))}
      </StatusList>
      {running && progress.message !== "" ? (
        <p data-slot="setup-progress" className="text-xs text-muted-foreground">
          {progress.message}
        </p>
      ) : null}
      <PageErrorLine card={null} />
      {setup.action !== null ? (
        <div>
          <Button
            type="button"
            disabled={busy}
            title={busy ? BUSY_HINT : undefined}
            onClick={() => void installSetup()}
          >
            {running ? <LoaderCircle className="animate-spin" aria-hidden="true" /> : <Download />}
            {setup.action}
          </Button>
        </div>
      ) : null}
    </SettingsCard>
  );
}

function DownloadCard() {
  const { pickOutputDir, setProxyEnabled, setProxy, testProxy } = useStudio();
  const busy = useJob((j) => j.busy);
  const { outputDir, proxy, proxyEnabled } = useSettings(
    (s) => ({ outputDir: s.outputDir, proxy: s.proxy, proxyEnabled: s.proxyEnabled }),
    shallowEqual,
  );
  const { proxyTesting, proxyTest } = useWorkspace(
    (w) => ({ proxyTesting: w.proxyTesting, proxyTest: w.proxyTest }),
    shallowEqual,
  );
  const testDisabled = busy || proxyTesting || proxy.trim() === "";
  return (
    <SettingsCard title="下载">
      <FormField label="保存到">
        <PathField
          value={outputDir}
          placeholder="选择输出目录"
          actionLabel="浏览"
          onAction={() => void pickOutputDir()}
          disabled={busy}
        />
      </FormField>
      <SwitchRow
        label="使用代理"
        checked={proxyEnabled}
        onCheckedChange={setProxyEnabled}
        disabled={busy}
      />
      <FormField label="代理">
        <div className="flex items-center gap-2">
          <TextInput
            value={proxy}
            placeholder="http://127.0.0.1:7890"
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            autoComplete="off"
            disabled={busy}
            onChange={(e) => setProxy(e.target.value)}
          />
          <Button
            type="button"
            variant="outline"
            disabled={testDisabled}
            title={proxy.trim() === "" ? "先填写代理地址" : busy ? BUSY_HINT : undefined}
            onClick={() => void testProxy()}
          >
            {proxyTesting ? <LoaderCircle className="animate-spin" aria-hidden="true" /> : null}
            测试
          </Button>
        </div>
      </FormField>
      <PageErrorLine card="download" />
      {proxyTest !== null ? (
        <p
          data-slot="proxy-test"
          data-ok={proxyTest.ok ? "true" : "false"}
          className={cn(
            "text-xs break-words",
            proxyTest.ok ? "text-emerald-600 dark:text-emerald-400" : "text-destructive",
          )}
        >
          {proxyTest.message}
        </p>
      ) : null}
    </SettingsCard>
  );
}

function LogoCard() {
  const { pickLogo, clearLogo } = useStudio();
  const busy = useJob((j) => j.busy);
  const svgPath = useSettings((s) => s.svgPath);
  const logoPreview = useWorkspace((w) => w.logoPreview);
  return (
    <SettingsCard title="默认 Logo">
      <div
        data-slot="logo-preview"
        // Logos are mostly drawn for light pictures: in the dark theme the
        // board stays light, so a dark logo can still be seen.
        className="flex h-24 items-center justify-center overflow-hidden rounded-lg border border-border p-2 [--logo-board:var(--muted)] dark:bg-neutral-100 dark:[--logo-board:#d4d4d4]"
        style={{
          backgroundImage: "repeating-conic-gradient(var(--logo-board) 0% 25%, transparent 0% 50%)",
          backgroundSize: "32px 32px",
        }}
      >
        {logoPreview ? (
          <img src={logoPreview} alt="默认 Logo" className="max-h-full max-w-full object-contain" />
        ) : (
          <span className="text-xs text-muted-foreground">无法显示 Logo</span>
        )}
      </div>
      <FormField label="SVG Logo">
        <PathField
          value={svgPath}
          placeholder="内置 logo-norquill.svg"
          actionLabel="选择"
          onAction={() => void pickLogo()}
          onClear={svgPath ? clearLogo : undefined}
          disabled={busy}
        />
      </FormField>
      <PageErrorLine card="logo" />
    </SettingsCard>
  );
}

const LIMIT_FIELDS: { key: keyof CueLimits; label: string; range: readonly [number, number] }[] = [
  { key: "zhSpeed", label: "中文每秒字数", range: LIMIT_RANGES.speed },
  { key: "zhLine", label: "中文每行字数", range: LIMIT_RANGES.line },
  { key: "otherSpeed", label: "其他语言每秒字符数", range: LIMIT_RANGES.speed },
  { key: "otherLine", label: "其他语言每行字符数", range: LIMIT_RANGES.line },
];

/** 字幕: the reading speed and line length the cue rows are checked against. */
function CueLimitsCard() {
  const { setCueLimit } = useStudio();
  const limits = useSettings((s) => s.cueLimits);
  return (
    <SettingsCard title="字幕">
      <p className="text-sm text-muted-foreground">
        字幕列表里每条字幕显示每秒要读的字数，超过上限标「过快」，有一行超过每行字数标「过长」。字母和数字各算一个字；一条字幕里汉字占多数时按中文的上限。默认值取自常见的电视台字幕规范（中文每秒
        {DEFAULT_LIMITS.zhSpeed} 字、每行 {DEFAULT_LIMITS.zhLine} 字；其他语言每秒{" "}
        {DEFAULT_LIMITS.otherSpeed} 个、每行 {DEFAULT_LIMITS.otherLine} 个字符）。
      </p>
      <div className="grid gap-3 sm:grid-cols-2">
        {LIMIT_FIELDS.map(({ key, label, range }) => (
          <LimitField
            key={key}
            label={label}
            value={limits[key]}
            range={range}
            onChange={(value) => setCueLimit(key, value)}
          />
        ))}
      </div>
    </SettingsCard>
  );
}

/** A number typed in: stored once it reads as a number within its range; the text stays as typed. */
function LimitField({
  label,
  value,
  range,
  onChange,
}: {
  label: string;
  value: number;
  range: readonly [number, number];
  onChange(value: number): void;
}) {
  const [text, setText] = useState(String(value));
  const [min, max] = range;
  const number = Number(text);
  const valid = text.trim() !== "" && Number.isFinite(number) && number >= min && number <= max;
  // A value stored from elsewhere (a restore) shows; what is being typed stays.
  const [seen, setSeen] = useState(value);
  if (seen !== value) {
    setSeen(value);
    if (Number(text) !== value) setText(String(value));
  }
  return (
    <FormField label={label} hint={valid ? undefined : `请填写 ${min} 到 ${max} 之间的数`}>
      <TextInput
        type="number"
        inputMode="decimal"
        min={min}
        max={max}
        step="any"
        value={text}
        aria-invalid={!valid || undefined}
        onChange={(event) => {
          setText(event.target.value);
          const next = Number(event.target.value);
          if (event.target.value.trim() !== "" && next >= min && next <= max) onChange(next);
        }}
      />
    </FormField>
  );
}
