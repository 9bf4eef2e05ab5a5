/** 账户: who is signed in to the account service, and this month's AI usage. */
import { LoaderCircle } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";

import { Button } from "@/components/ui/button";
import {
  formatGroupedCount,
  formatTokenCount,
  usageFigures,
  USAGE_WARNING_PERCENT,
} from "@/lib/account";
import { ACCOUNT_SITE_NAME } from "@/lib/accountSite";
import { serviceInUse } from "@/lib/aiService";
import { errorText } from "@/lib/bridge";
import type { AccountUsage, AiServiceStatus } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useAccountStatus, useAccountStore } from "@/state/account";

import { SettingsCard } from "./SettingsCard";

const ACCOUNT_TITLE = "诺奎网账户";

function AccountError({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <p role="alert" className="text-xs break-words text-destructive">
      {text}
    </p>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-baseline gap-3 text-sm">
      <span className="w-20 shrink-0 text-muted-foreground">{label}</span>
      <span className="app-selectable min-w-0 break-all">{children}</span>
    </div>
  );
}

/** Which service the AI tidy uses, so a signed-out account reads as no obstacle when it is not the one. */
function ServiceInUse({ status }: { status: AiServiceStatus | null | undefined }) {
  if (!status) return null;
  return (
    <p data-slot="ai-service-in-use" className="text-xs text-muted-foreground">
      {serviceInUse(status)}
    </p>
  );
}

export function AccountSection({ aiService }: { aiService?: AiServiceStatus | null }) {
  const store = useAccountStore();
  const status = useAccountStatus();
  // The section's own failure; the back end's account error takes its place when set.
  const [ownError, setOwnError] = useState<string | null>(null);
  // A sign-in that succeeds takes away the failure of an earlier attempt.
  const signedIn = Boolean(status?.user);
  const [wasSignedIn, setWasSignedIn] = useState(signedIn);
  if (signedIn !== wasSignedIn) {
    setWasSignedIn(signedIn);
    if (signedIn) setOwnError(null);
  }
  if (status === null) return null;
  const error = status.error ?? ownError;

  if (status.user) {
    const { user, usageUsed, usageLimit, usageTopUp } = status;
    return (
      <SettingsCard title={ACCOUNT_TITLE}>
        <ServiceInUse status={aiService} />
        <div className="flex flex-col gap-1.5">
          <Row label="姓名">{user.name !== "" ? user.name : "—"}</Row>
          <Row label="邮箱">{user.email}</Row>
          {usageUsed !== null && usageLimit !== null ? (
            <Row label="本月 AI">
              {formatGroupedCount(usageUsed)} / {formatGroupedCount(usageLimit)} Token
            </Row>
          ) : null}
          {usageTopUp !== null ? (
            <Row label="加油包余额">{formatGroupedCount(usageTopUp)} Token</Row>
          ) : null}
        </div>
        <AccountError text={error} />
        <div className="flex items-center gap-2">
          <Button
            type="button"
            size="sm"
            variant="outline"
            onClick={() =>
              store.openAccountPage("account").catch((e: unknown) => setOwnError(errorText(e)))
            }
          >
            在网站上管理
          </Button>
          <Button
            type="button"
            size="sm"
            variant="ghost"
            className="ml-auto"
            onClick={() => store.signOut().catch(() => {})}
          >
            退出登录
          </Button>
        </div>
      </SettingsCard>
    );
  }

  return (
    <SettingsCard title={ACCOUNT_TITLE}>
      <ServiceInUse status={aiService} />
      <AccountError text={error} />
      {status.signingIn ? (
        <div className="flex flex-col gap-3">
          <p className="flex items-center gap-2 text-sm text-muted-foreground">
            <LoaderCircle className="size-4 animate-spin" aria-hidden="true" />
            {status.signInConnecting ? `正在连接 ${ACCOUNT_SITE_NAME}…` : "请在浏览器中确认登录…"}
          </p>
          <div className="flex items-center gap-2">
            <Button
              type="button"
              size="sm"
              variant="outline"
              disabled={status.signInConnecting}
              onClick={() => store.reopenSignIn().catch(() => {})}
            >
              再次打开登录页
            </Button>
            <Button
              type="button"
              size="sm"
              variant="ghost"
              onClick={() => store.cancelSignIn().catch(() => {})}
            >
              取消
            </Button>
          </div>
        </div>
      ) : (
        <div>
          <Button
            type="button"
            onClick={() => {
              setOwnError(null);
              store.startSignIn().catch((e: unknown) => setOwnError(errorText(e)));
            }}
          >
            登录
          </Button>
        </div>
      )}
    </SettingsCard>
  );
}

export function AiUsageSection() {
  const store = useAccountStore();
  const status = useAccountStatus();
  const signedIn = Boolean(status?.user);
  const [usage, setUsage] = useState<AccountUsage | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);

  // Read once when shown signed in and again each time the user signs in;
  // an answer after the view went or the sign-in changed again is dropped.
  useEffect(() => {
    if (!signedIn) return;
    let current = true;
    store.readAccountUsage().then(
      (record) => {
        if (!current) return;
        setUsage(record);
        setError(null);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!current) return;
        setError(errorText(failure));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [signedIn, store]);

  if (!signedIn) {
    return (
      <SettingsCard title="AI 用量">
        <p className="text-sm text-muted-foreground">登录后可查看本月用量。</p>
      </SettingsCard>
    );
  }

  const refresh = () => {
    setLoading(true);
    store
      .readAccountUsage()
      .then(
        (record) => {
          setUsage(record);
          setError(null);
        },
        (failure: unknown) => setError(errorText(failure)),
      )
      .finally(() => setLoading(false));
  };

  const figures = usageFigures(usage, status);
  return (
    <SettingsCard
      label="AI 用量"
      title={usage ? `AI 用量 · ${usage.month}` : "AI 用量"}
      actions={
        <Button type="button" size="sm" variant="outline" disabled={loading} onClick={refresh}>
          {loading ? "加载中…" : "刷新"}
        </Button>
      }
    >
      {error !== null ? <p className="text-xs break-words text-destructive">{error}</p> : null}
      <div className="flex items-center justify-between gap-3 text-sm">
        <span>本月已用</span>
        <span data-slot="usage-figures" className="app-selectable tabular-nums">
          {formatTokenCount(figures.used)} / {formatTokenCount(figures.limit)}（{figures.percent}%）
        </span>
      </div>
      <div
        role="meter"
        aria-label="本月已用"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={figures.percent}
        className="h-2 w-full overflow-hidden rounded-full bg-secondary"
      >
        <div
          data-slot="usage-bar"
          data-warning={figures.percent >= USAGE_WARNING_PERCENT ? "true" : "false"}
          className={cn(
            "h-full rounded-full",
            figures.percent >= USAGE_WARNING_PERCENT ? "bg-destructive" : "bg-primary",
          )}
          style={{ width: `${figures.percent}%` }}
        />
      </div>
      <p className="text-xs text-muted-foreground">
        月度包含 {formatTokenCount(figures.included)} · 共用加油包余额{" "}
        {formatTokenCount(figures.topUp)}
      </p>
      <div>
        <Button
          type="button"
          size="sm"
          variant="outline"
          onClick={() => store.openAccountPage("ai-usage").catch(() => {})}
        >
          查看账户 AI 用量明细
        </Button>
      </div>
    </SettingsCard>
  );
}
