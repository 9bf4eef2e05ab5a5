/**
 * 文件 → 未保存的输出…: every finished output kept in the application's folder
 * because its own folder refused it, with what made it, when and how large,
 * each to save elsewhere (另存为…) or delete, until the user acts. Nothing
 * else in the program leads back to such a file once its banner is closed.
 */
import { Archive } from "lucide-react";
import { useCallback, useEffect, useState } from "react";

import { PathText } from "@/components/page/PathText";
import { Button } from "@/components/ui/button";
import {
  QuestionAnswers,
  QuestionCancel,
  QuestionDescription,
  QuestionDialog,
  QuestionTitle,
} from "@/components/ui/question-dialog";
import { errorText } from "@/lib/bridge";
import { formatBytes, formatLocalTime } from "@/lib/format";
import type { KeptOutput } from "@/lib/types";
import { keptFileOf } from "@/state/flows/keptFlows";

import { useShellFlows } from "./shellState";

export const KEPT_OUTPUTS_TITLE = "未保存的输出";
export const NO_KEPT_OUTPUTS_TEXT = "没有未保存的输出。";

export function KeptOutputsDialog({ open, close }: { open: boolean; close(): void }) {
  return (
    <QuestionDialog open={open} onDismiss={close} slot="kept-outputs">
      {/* Read anew each time the dialog opens. */}
      {open ? <KeptOutputsList /> : null}
    </QuestionDialog>
  );
}

function KeptOutputsList() {
  const { listKeptOutputs, saveKeptOutput, deleteKeptOutput } = useShellFlows();
  const [items, setItems] = useState<KeptOutput[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  /** The output being saved or deleted: its buttons wait. */
  const [acting, setActing] = useState<string | null>(null);

  const refresh = useCallback(
    () =>
      listKeptOutputs().then(setItems, (error: unknown) => {
        setFailure(errorText(error));
        setItems([]);
      }),
    [listKeptOutputs],
  );

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const act = async (item: KeptOutput, action: () => Promise<unknown>) => {
    setActing(item.path);
    setFailure(null);
    try {
      await action();
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setActing(null);
      await refresh();
    }
  };

  return (
    <>
      <QuestionTitle icon={Archive} plain>
        {KEPT_OUTPUTS_TITLE}
      </QuestionTitle>
      <QuestionDescription asChild>
        <div className="flex flex-col gap-2 text-muted-foreground">
          <p>这些文件已经完成，但没能保存到原来的位置，暂存在程序的文件夹里。</p>
          {failure !== null ? (
            <p role="alert" className="break-words whitespace-pre-line text-destructive">
              {failure}
            </p>
          ) : null}
          {items === null ? (
            <p>正在读取…</p>
          ) : items.length === 0 ? (
            <p>{NO_KEPT_OUTPUTS_TEXT}</p>
          ) : (
            <ul
              className="flex max-h-[50vh] flex-col gap-2 overflow-y-auto"
              aria-label={KEPT_OUTPUTS_TITLE}
            >
              {items.map((item) => (
                <li
                  key={item.path}
                  data-testid="kept-output"
                  className="flex flex-col gap-1.5 rounded-md border border-border px-3 py-2"
                >
                  <span className="font-medium break-all text-foreground">{item.name}</span>
                  <span className="text-xs">
                    {[
                      item.job || "未知任务",
                      formatLocalTime(item.keptAt),
                      formatBytes(item.bytes),
                    ].join(" · ")}
                  </span>
                  {item.wanted !== null ? (
                    <span className="text-xs">
                      原本要保存到：
                      <PathText path={item.wanted} />
                    </span>
                  ) : null}
                  <div className="flex gap-2">
                    <Button
                      size="xs"
                      variant="outline"
                      disabled={acting !== null}
                      onClick={() => void act(item, () => saveKeptOutput(keptFileOf(item)))}
                    >
                      另存为…
                    </Button>
                    <Button
                      size="xs"
                      variant="outline"
                      disabled={acting !== null}
                      onClick={() => void act(item, () => deleteKeptOutput(keptFileOf(item)))}
                    >
                      删除
                    </Button>
                  </div>
                </li>
              ))}
            </ul>
          )}
        </div>
      </QuestionDescription>
      <QuestionAnswers>
        <QuestionCancel asChild>
          <Button variant="outline">关闭</Button>
        </QuestionCancel>
      </QuestionAnswers>
    </>
  );
}
