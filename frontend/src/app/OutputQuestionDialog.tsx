/**
 * The page's own question before a flow's output replaces a file the window
 * did not write: 覆盖 replaces it, 另存为 writes beside it under the first
 * free numbered name, 取消 (also Esc) ends the flow. Nothing is written
 * before the answer.
 */
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import { TriangleAlert } from "lucide-react";

import { PathText } from "@/components/page/PathText";
import { Button } from "@/components/ui/button";
import { fileNameOf, parentFolder, shownPath } from "@/lib/paths";

import { useShellOutputQuestion } from "./shellState";

export const OUTPUT_EXISTS_TITLE = "文件已存在";

export function OutputQuestionDialog() {
  const { question, answer } = useShellOutputQuestion();
  return (
    <AlertDialog.Root
      open={question !== null}
      onOpenChange={(open) => {
        if (!open) answer("cancel");
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <AlertDialog.Content
          data-slot="output-question"
          className="fixed top-1/2 left-1/2 z-50 flex w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-lg border border-border bg-background p-5 text-sm text-foreground shadow-lg"
        >
          {question ? (
            <>
              <AlertDialog.Title className="flex items-center gap-2 text-base font-medium">
                <TriangleAlert
                  className="size-4 shrink-0 text-amber-600 dark:text-amber-400"
                  aria-hidden="true"
                />
                {OUTPUT_EXISTS_TITLE}
              </AlertDialog.Title>
              <AlertDialog.Description asChild>
                <div className="flex flex-col gap-2 text-muted-foreground">
                  <p className="break-words">
                    <span className="font-medium text-foreground">
                      {shownPath(fileNameOf(question.path))}
                    </span>
                    {" 已在这个文件夹里："}
                  </p>
                  <PathText path={parentFolder(question.path)} className="text-xs" />
                  <p className="break-words">
                    {question.alternative !== null
                      ? `覆盖会替换原来的文件；另存为会写成 ${shownPath(fileNameOf(question.alternative))}。`
                      : "覆盖会替换原来的文件。"}
                  </p>
                </div>
              </AlertDialog.Description>
              <div className="mt-1 flex flex-wrap justify-end gap-2">
                <AlertDialog.Cancel asChild>
                  <Button variant="outline">取消</Button>
                </AlertDialog.Cancel>
                <Button
                  variant="outline"
                  disabled={question.alternative === null}
                  onClick={() => answer("rename")}
                >
                  另存为
                </Button>
                <Button variant="destructive" onClick={() => answer("overwrite")}>
                  覆盖
                </Button>
              </div>
            </>
          ) : null}
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
