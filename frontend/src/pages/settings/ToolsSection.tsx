/** 组件: yt-dlp and ffmpeg, where they are and how to get them. */
import { Download, LoaderCircle, RefreshCw } from "lucide-react";

import { Button } from "@/components/ui/button";
import { TOOL_PICK_LABELS } from "@/lib/platformTexts";
import { shallowEqual, useJob, useStudio, useWorkspace } from "@/state";

import {
  BUSY_HINT,
  ErrorLine,
  PageErrorLine,
  SettingsCard,
  StatusList,
  StatusRow,
} from "./SettingsCard";
import { toolRows } from "./settingsRules";

export function ToolsSection() {
  const { refreshTools, install, pickYtdlp, pickFfmpeg, patch } = useStudio();
  const { tools, toolsError } = useWorkspace(
    (w) => ({ tools: w.tools, toolsError: w.toolsError }),
    shallowEqual,
  );
  const { busy, installing } = useJob(
    (j) => ({ busy: j.busy, installing: j.busy && j.progress.phase === "tools" }),
    shallowEqual,
  );
  const ready = tools?.ready === true;
  const why = busy ? BUSY_HINT : undefined;
  return (
    <SettingsCard title="组件" status={ready ? "组件已就绪" : "组件不完整"} statusReady={ready}>
      <StatusList>
        {toolRows(tools).map((row) => (
          <StatusRow
            key={row.name}
            name={row.name}
            state={row.version}
            ready={row.found}
            detail={row.path}
          />
        ))}
      </StatusList>
      {toolsError !== null ? (
        <ErrorLine text={toolsError} onDismiss={() => patch({ toolsError: null })} />
      ) : null}
      <PageErrorLine card="tools" />
      <div className="flex flex-wrap gap-2">
        <Button
          type="button"
          variant="outline"
          disabled={busy}
          title={why}
          onClick={() => void refreshTools()}
        >
          <RefreshCw />
          检查组件
        </Button>
        {!ready ? (
          <Button type="button" disabled={busy} title={why} onClick={() => void install()}>
            {installing ? (
              <LoaderCircle className="animate-spin" aria-hidden="true" />
            ) : (
              <Download />
            )}
            安装组件
          </Button>
        ) : null}
        <Button
          type="button"
          variant="outline"
          disabled={busy}
          title={why}
          onClick={() => void pickYtdlp()}
        >
          {TOOL_PICK_LABELS.ytdlp}
        </Button>
        <Button
          type="button"
          variant="outline"
          disabled={busy}
          title={why}
          onClick={() => void pickFfmpeg()}
        >
          {TOOL_PICK_LABELS.ffmpeg}
        </Button>
      </div>
    </SettingsCard>
  );
}
